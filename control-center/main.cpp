// MIRKA, the control center.
#include <QApplication>
#include <QGuiApplication>

#include "control-center/command_line.h"
#include "control-center/mirka_strings.h"
#include "control-center/security_library.h"
#include "control-center/widgets/control_center_sheet.h"
#include "platform/ui/display_check.h"
#include "platform/ui/qt_seams.h"
#include "platform/win/program_main.h"
#include "platform/win/qt/widget_window.h"
#include "platform/win/single_instance.h"
#include "platform/win/window.h"

namespace {

// The window class dialogs have; a running sheet is found by it and its title.
constexpr const char* kDialogClass = "#32770";

}  // namespace

static int programMain(int argc, char** argv) {
    using namespace osv::mirka;
    if (!osv::ui::requireDisplay("mirka", "the control center")) return 1;
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != "offscreen") osv::ui::installQtSeams();

    // One control center per machine: a second start brings the first forward.
    osv::win::SingleInstance instance(loadString(kStrProgramKey));
    if (!instance.isFirst()) {
        instance.bringRunningCopyForward();
        return 0;
    }
    const CommandLine commandLine = parseCommandLine(joinArguments({argv + 1, argv + argc}));
    auto library = makeProgramLibrary();
    std::unique_ptr<osv::win::qt::WidgetWindow> endpoint;
    return RunControlCenterSheet(*library, commandLine, [&](ControlCenterSheet& sheet) {
        endpoint =
            std::make_unique<osv::win::qt::WidgetWindow>(&sheet, kDialogClass, &osv::win::defWindowProc);
        instance.setWindow(endpoint->handle());
        sheet.runModal();
        endpoint.reset();
    });
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
