#pragma once
// The application: the user check at start, the main window, File New (the
// Report Options dialog, then a report window), About, and the end, which
// always stops the security library again.
#include <memory>
#include <string>

#include "audit-viewer/viewer_logon.h"
#include "audit-viewer/viewer_user_check.h"

class CMainFrame;

class CAuditViewerApp {
  public:
    explicit CAuditViewerApp(std::unique_ptr<osv::tesslor::ViewerLogon> logon);
    ~CAuditViewerApp();
    CAuditViewerApp(const CAuditViewerApp&) = delete;
    CAuditViewerApp& operator=(const CAuditViewerApp&) = delete;

    // The start: the user check, the main window shown as the program was
    // asked to start, then File New. False ends the program.
    bool InitInstance();
    // Stops the security library (once, at every end) and closes the main
    // window.
    int ExitInstance();

    bool CheckViewerUser();
    void OnFileNew();
    void OnAppAbout();

    CMainFrame* mainFrame() const { return frame_.get(); }
    bool clearLogAllowed() const { return user_.clearLogAllowed; }
    // Whether the user logged on now may clear the log (asked anew).
    bool currentUserMayClearLog();
    const std::string& userName() const { return user_.userName; }

  private:
    std::unique_ptr<osv::tesslor::ViewerLogon> logon_;
    osv::tesslor::UserCheck user_;
    std::unique_ptr<CMainFrame> frame_;
    bool ended_ = false;
};
