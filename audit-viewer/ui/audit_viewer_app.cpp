/*
 * Runs the program from logon check to shutdown and owns the logon and the main frame.
 * InitInstance checks the user, creates and shows the frame, then starts the first report through
 * OnFileNew, which the frame's New command also calls. ExitInstance may run several times, because
 * the destructor calls it too; ended_ makes the later calls do nothing.
 */
#include "audit-viewer/ui/audit_viewer_app.h"

#include <QApplication>

#include "audit-viewer/ui/about_dlg.h"
#include "audit-viewer/ui/main_frame.h"
#include "audit-viewer/ui/program_icon.h"
#include "audit-viewer/ui/report_options_dlg.h"
#include "audit-viewer/ui/report_window.h"
#include "audit-viewer/viewer_ids.h"
#include "platform/ui/wait_cursor.h"
#include "platform/win/process.h"

using namespace osv::tesslor;

namespace {

// Hide leaves the window created but not shown. Modes not listed here open it at its normal size.
void showAsStarted(QWidget* window) {
    using osv::win::ShowMode;
    switch (osv::win::startupShowMode()) {
        case ShowMode::Hide:
            return;
        case ShowMode::ShowMinimized:
        case ShowMode::Minimize:
        case ShowMode::ShowMinNoActive:
            window->showMinimized();
            return;
        case ShowMode::ShowMaximized:
            window->showMaximized();
            return;
        default:
            window->show();
            return;
    }
}

}  // namespace

CAuditViewerApp::CAuditViewerApp(std::unique_ptr<ViewerLogon> logon) : logon_(std::move(logon)) {}

CAuditViewerApp::~CAuditViewerApp() {
    ExitInstance();
}

bool CAuditViewerApp::CheckViewerUser() {
    // The leading :: reaches the free function, which the member of the same name would otherwise
    // hide. The result stays in user_ for the About box and the Clear Log command.
    user_ = ::CheckViewerUser(*logon_);
    return user_.passed;
}

bool CAuditViewerApp::InitInstance() {
    if (!CheckViewerUser()) return false;
    // Every window of the program, report windows and dialogs too, shows its
    // icon rather than the toolkit's.
    QApplication::setWindowIcon(programIcon());
    frame_ = std::make_unique<CMainFrame>(*this);
    if (!frame_->Create()) {
        frame_.reset();
        return false;
    }
    showAsStarted(frame_.get());
    // The report options come up at once; cancelling them leaves the empty
    // frame, and File New asks again.
    OnFileNew();
    return true;
}

int CAuditViewerApp::ExitInstance() {
    if (ended_) return 0;
    ended_ = true;
    // The frame goes first because its report windows can still ask about rights through the
    // logon.
    frame_.reset();
    if (logon_) logon_->term();
    return 0;
}

void CAuditViewerApp::OnFileNew() {
    CReportOptionsDlg options(nullptr);
    // The modal dialog runs its own event loop, so the frame is checked again after it closes.
    if (options.DoModal() != kIdOk || !frame_) return;
    auto document = std::make_unique<AuditDocument>();
    CHvAuditDoc& report = document->report();
    report.setOptions(options.filter());
    CHvAuditDoc::LoadResult result;
    {
        // The block ends the wait cursor before a failure message can appear.
        osv::ui::WaitCursor wait;
        result = report.loadRecords();
    }
    if (result != CHvAuditDoc::LoadResult::Loaded) {
        CHvAuditDoc::reportLoadFailure(result);
        return;
    }
    // Ownership leaves this function here; earlier returns free the document.
    frame_->showReport(document.release());
}

bool CAuditViewerApp::currentUserMayClearLog() {
    return logon_ && !ended_ && CurrentUserMayClearLog(*logon_);
}

void CAuditViewerApp::OnAppAbout() {
    CAuditAboutDlg about(user_.userName, frame_.get());
    about.runModal();
}
