// TOBRINEL, the emergency unlock-disk builder.
#include <strings.h>
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/ui/display_check.h"
#include "platform/ui/qt_seams.h"
#include "platform/win/messages.h"
#include "platform/win/program_main.h"
#include "platform/win/qt/widget_window.h"
#include "platform/win/single_instance.h"
#include "platform/win/window.h"
#include "unlock-disk-builder/program/main_window.h"
#include "unlock-disk-builder/shell/initialise.h"

namespace {

bool hasSwitch(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if ((a[0] == '/' || a[0] == '-') && strcasecmp(a + 1, name) == 0) return true;
    }
    return false;
}

}  // namespace

static int programMain(int argc, char** argv) {
    using namespace osv::tobrinel;
    // Unattended without a display: the offscreen platform, boxes to standard error.
    if (!osv::ui::displayGiven()) {
        if (!hasSwitch(argc, argv, "AUTO")) {
            std::fprintf(stderr, "Emergency UnLock needs a display (or /AUTO).\n");
            return kExitFailed;
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication qapp(argc, argv);
    // Offscreen nobody could answer a box: without the Qt seams every box goes
    // to standard error with its default answer.
    if (QGuiApplication::platformName() != "offscreen") osv::ui::installQtSeams();

    osv::win::SingleInstance instance(kInstanceName);
    if (!instance.isFirst()) {
        instance.bringRunningCopyForward();
        return kExitOk;
    }
    std::error_code ec;
    const auto startDir = std::filesystem::current_path(ec);
    const bool install = hasSwitch(argc, argv, "INSTALL");
    const osv::win::Msg termination = install ? osv::win::registerWindowMessage("QIW_LaunchTermination") : 0;

    std::vector<std::string> args(argv + 1, argv + argc);
    auto drives = makeMachineDrives();
    auto logon = makeProgramLogon();
    int status;
    {
        MainWindow window(*drives);
        // WM_CLOSE from another process closes the window as its close box does.
        // One that arrives while the program starts (the loading pumps
        // messages) is kept, so the program ends instead of showing the window.
        bool closedWhileStarting = false;
        osv::win::qt::WidgetWindow endpoint(
            &window, "WBrevoss",
            [&window, &closedWhileStarting](osv::win::Hwnd h, osv::win::Msg m, osv::win::WParam w,
                                            osv::win::LParam l) {
                if (m == osv::win::kWmClose) {
                    if (!window.isVisible() && !window.shell().building())
                        closedWhileStarting = true;
                    else
                        window.close();
                    return osv::win::LResult{0};
                }
                return osv::win::defWindowProc(h, m, w, l);
            });
        Shell::Start start = window.start(args, *logon);
        if (start == Shell::Start::ShowWindow && !closedWhileStarting) {
            instance.setWindow(endpoint.handle());
            window.show();
            qapp.exec();
        }
        status = window.shell().exitStatus();
    }
    if (install) osv::win::postMessage(osv::win::kBroadcastWindow, termination, 0, 0);
    if (!startDir.empty()) std::filesystem::current_path(startDir, ec);
    return status;
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
