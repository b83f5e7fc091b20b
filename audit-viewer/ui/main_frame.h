#pragma once
// The viewer's main window: report windows inside, the menus (one without a
// report, one with), the toolbar of fourteen entries, the status bar with the
// key indicators, and the title "Ostrival Audit Viewer" with the active
// report's title added.
#include <cstdint>

#include "platform/ui/mdi_frame.h"

class CAuditViewerApp;

namespace osv::tesslor {
class AuditDocument;
class ReportWindow;
}  // namespace osv::tesslor

class CMainFrame : public osv::ui::MdiFrame {
    Q_OBJECT
  public:
    explicit CMainFrame(CAuditViewerApp& app);

    // Builds the toolbar and the status bar; false when the frame cannot be
    // made.
    bool Create();

    // Shows a loaded report in a new window; the frame takes the document.
    osv::tesslor::ReportWindow* showReport(osv::tesslor::AuditDocument* document);
    // The report window that last had the focus, or nullptr.
    osv::tesslor::ReportWindow* currentReport() const;

  private:
    void updateMenus();
    bool reportHandles(std::uint32_t commandId) const;

    CAuditViewerApp& app_;
    bool withReport_ = false;
};
