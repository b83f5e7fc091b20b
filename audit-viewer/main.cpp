// TESSLOR, the audit viewer.
#include <QApplication>
#include <QGuiApplication>

#include "audit-viewer/program_logon.h"
#include "audit-viewer/ui/audit_viewer_app.h"
#include "platform/ui/display_check.h"
#include "platform/ui/qt_seams.h"
#include "platform/win/program_main.h"

static int programMain(int argc, char** argv) {
    if (!osv::ui::requireDisplay("tesslor", "the audit viewer")) return 1;
    QApplication qapp(argc, argv);
    // Offscreen nobody could answer a box: there every box goes to standard
    // error with its default answer.
    if (QGuiApplication::platformName() != "offscreen") osv::ui::installQtSeams();
    CAuditViewerApp app(osv::tesslor::makeProgramLogon());
    // A refused start (not installed, nobody logged on, a guest) has said why
    // in its box; it is no success.
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 1;
    }
    const int result = qapp.exec();
    app.ExitInstance();
    return result;
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
