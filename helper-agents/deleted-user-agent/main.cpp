// FENWARIS: one walk of the enterprise console's deleted-users table. The
// agent starts it without a command line; a command line is the database's
// path, its words joined with single blanks as the whole line was handed over.
#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "helper-agents/deleted-user-agent/run_agent.h"
#include "helper-agents/deleted-user-agent/system_seams.h"
#include "platform/win/program_main.h"
#include "platform/win/qt/message_box_qt.h"

static int programMain(int argc, char** argv) {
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
