// FENWARIS: one walk of the enterprise console's deleted-users table. The
// agent starts it without a command line; a command line is the database's
// path, its words joined with single blanks as the whole line was handed over.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "helper-agents/deleted-user-agent/run_agent.h"
#include "helper-agents/deleted-user-agent/system_seams.h"
#include "platform/win/program_main.h"
#include "platform/win/qt/message_box_qt.h"

namespace {

constexpr const char* kUsage =
    "usage: fenwaris [DATABASE]\n"
    "Removes from this workstation the users the enterprise console deleted: one walk of the deleted-users\n"
    "table of DATABASE (default: THVDUSER.DB in the directory of enterprise databases the workstation's\n"
    "configuration names). The agent starts it every 45 minutes. Exit status 0 after the walk, 1 when none\n"
    "could run.\n";

}  // namespace

static int programMain(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, "fenwaris: unknown option %s\n%s", argv[1], kUsage);
        return 64;
    }
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    // Qt boxes when a display exists; standard error otherwise.
    std::unique_ptr<QApplication> app;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland)) {
        app = std::make_unique<QApplication>(argc, argv);
        osv::win::qt::installQtMessageBoxes();
    }
    osv::helpers::SystemKvxSeams kvx;
    osv::helpers::SystemTableSeams table;
    osv::helpers::SystemUiSeams ui;
    return osv::helpers::RunDeletedUserAgent(kvx, table, ui, commandLine);
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
