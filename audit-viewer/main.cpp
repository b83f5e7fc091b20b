// TESSLOR, the audit viewer.
#include <QApplication>

#include "audit-viewer/program_logon.h"
#include "audit-viewer/ui/audit_viewer_app.h"
#include "platform/ui/qt_seams.h"
#include "platform/win/program_main.h"

static int programMain(int argc, char** argv) {
    QApplication qapp(argc, argv);
    osv::ui::installQtSeams();
    CAuditViewerApp app(osv::tesslor::makeProgramLogon());
    if (!app.InitInstance()) return app.ExitInstance();
    const int result = qapp.exec();
    app.ExitInstance();
    return result;
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
