/*
 * Ties the viewer's commands to menus, toolbar and report windows. One command table holds the
 * texts, keys and enabled checks, while the menus and the toolbar list only ids from it. Commands
 * on the program are handled here; those on a report are enabled by asking the current window
 * whether it handles them. Create must run after construction to add the toolbar, the icons and
 * the first menus. From then on each change of the current view goes through updateMenus.
 */
#include "audit-viewer/ui/main_frame.h"

#include <QAction>
#include <QMdiArea>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "audit-viewer/ui/audit_viewer_app.h"
#include "audit-viewer/ui/report_window.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/ui/help_topics.h"
#include "platform/ui/print_runner.h"

using namespace osv::tesslor;
using osv::ui::CommandDef;
using osv::ui::CommandTable;
using osv::ui::kSeparator;
using osv::ui::MenuDef;

namespace {

// The menu without a report (118) and with one (119).
const std::vector<MenuDef>& menusWithoutReport() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<MenuDef> menus = {
        {"&File", {kCmdFileNew, kSeparator, kCmdPrintSetup, kSeparator, kCmdExit}},
        {"&View", {kCmdViewToolBar, kCmdViewStatusBar}},
        {"&Help", {kCmdHelpIndex, kSeparator, kCmdAbout}},
    };
    return menus;
}

const std::vector<MenuDef>& menusWithReport() {
    static const std::vector<MenuDef> menus = {
        {"&File",
         {kCmdFileNew, kCmdExport, kSeparator, kCmdPrint, kCmdPrintPreview, kCmdPrintSetup, kSeparator,
          kCmdExit}},
        {"&Edit", {kCmdCopy, kCmdSelectAll}},
        {"&View", {kCmdViewToolBar, kCmdViewStatusBar}},
        {"&Report",
         {kCmdDetail, kCmdFields, kCmdRefresh, kCmdSort, kCmdResetColumns, kSeparator, kCmdClearLog}},
        {"&Window", {kCmdCascade, kCmdTile, kCmdArrange}},
        {"&Help", {kCmdHelpIndex, kSeparator, kCmdAbout}},
    };
    return menus;
}

// The ids repeat those in the menus, so a button shares its text and enabled check with the menu
// entry.
const std::vector<std::uint32_t> kToolBar = {
    kCmdFileNew, kCmdExport, kSeparator,  kCmdCopy,         kCmdSelectAll, kSeparator, kCmdPrint,
    kSeparator,  kCmdSort,   kCmdRefresh, kCmdResetColumns, kCmdClearLog,  kSeparator, kCmdAbout};

// Runs while the base class is still being constructed, so the frame pointer is only stored in the
// checks here and not used yet. The application is held by reference, which works because it owns
// the frame and outlives it.
CommandTable viewerCommands(CMainFrame* frame, CAuditViewerApp& app,
                            const std::function<bool(std::uint32_t)>& reportHandles) {
    auto row = [](std::uint32_t id, const char* menuText, const char* accelerator = "",
                  std::function<bool()> enabled = {}) {
        // The description comes from the string with the same id as the command. A key is given
        // twice, after the tab in the menu text and as the accelerator, and both must be changed
        // together.
        return CommandDef{id, menuText, loadString(id), accelerator, std::move(enabled)};
    };
    // A report's commands are there while its window carries them.
    auto report = [&](std::uint32_t id, const char* menuText, const char* accelerator = "") {
        // The check outlives this function, so it takes copies of the id and of the callback.
        return row(id, menuText, accelerator, [reportHandles, id] { return reportHandles(id); });
    };
    // Clear Log needs two things at once: the right found at program start and a current report
    // that handles the command. The three window commands need only an open view, whatever its
    // kind.
    return CommandTable({
        row(kCmdFileNew, "&New...\tCtrl+N", "Ctrl+N"),
        // Open has no meaning for reports; its key does nothing.
        CommandDef{kCmdFileOpen, "", "", "Ctrl+O", {}},
        report(kCmdExport, "&Export..."),
        report(kCmdPrint, "&Print...\tCtrl+P", "Ctrl+P"),
        report(kCmdPrintPreview, "Print Pre&view"),
        row(kCmdPrintSetup, "P&rint Setup..."),
        row(kCmdExit, "E&xit"),
        report(kCmdCopy, "&Copy\tCtrl+Ins", "Ctrl+Ins"),
        report(kCmdSelectAll, "&Select All\tCtrl+/", "Ctrl+/"),
        report(kCmdDetail, "&Detail..."),
        report(kCmdFields, "&Fields..."),
        report(kCmdRefresh, "&Refresh\tF5", "F5"),
        report(kCmdSort, "&Sort..."),
        report(kCmdResetColumns, "R&eset Columns"),
        row(kCmdClearLog, "Clear &Log", "",
            [&app, reportHandles] { return app.clearLogAllowed() && reportHandles(kCmdClearLog); }),
        row(kCmdViewToolBar, "&Toolbar"),
        row(kCmdViewStatusBar, "&Status Bar"),
        row(kCmdCascade, "&Cascade", "", [frame] { return !frame->views().empty(); }),
        row(kCmdTile, "&Tile", "", [frame] { return !frame->views().empty(); }),
        row(kCmdArrange, "&Arrange Icons", "", [frame] { return !frame->views().empty(); }),
        row(kCmdHelpIndex, "&Help Topics"),
        row(kCmdAbout, "&About Audit..."),
    });
}

}  // namespace

CMainFrame::CMainFrame(CAuditViewerApp& app)
    : osv::ui::MdiFrame(QString::fromStdString(loadString(kIdsAppTitle)),
                        viewerCommands(this, app, [this](std::uint32_t id) { return reportHandles(id); })),
      app_(app) {
    setObjectName("118");
    // The handlers set here need nothing but the frame. Those of the toolbar and status bar
    // commands wait for Create, as they need the widgets.
    setCommandHandler(kCmdFileNew, [this] { app_.OnFileNew(); });
    setCommandHandler(kCmdFileOpen, [] {});
    setCommandHandler(kCmdExit, [this] { close(); });
    setCommandHandler(kCmdAbout, [this] { app_.OnAppAbout(); });
    // Paper, orientation and margins for every later print and preview.
    setCommandHandler(kCmdPrintSetup, [this] { osv::ui::runPageSetup(this); });
    setCommandHandler(kCmdHelpIndex, [] {
        osv::ui::showHelp({kHelpProgram, osv::ui::HelpKind::Contents, 0, 0});
    });
    setCommandHandler(kCmdCascade, [this] { mdiArea()->cascadeSubWindows(); });
    setCommandHandler(kCmdTile, [this] { mdiArea()->tileSubWindows(); });
    setCommandHandler(kCmdArrange, [this] { mdiArea()->tileSubWindows(); });
    connect(this, &osv::ui::MdiFrame::currentViewChanged, this, &CMainFrame::updateMenus);
}

// Without a current report the answer is false, which disables all commands that belong to one.
bool CMainFrame::reportHandles(std::uint32_t commandId) const {
    ReportWindow* report = currentReport();
    return report && report->handles(commandId);
}

ReportWindow* CMainFrame::currentReport() const {
    // Gives null both when no view is open and when the current view is not a report window.
    return qobject_cast<ReportWindow*>(currentView());
}

bool CMainFrame::Create() {
    QToolBar* bar = setToolBar(QString::fromStdString(loadString(kIdsToolBarText)), kToolBar);
    // Without a toolbar the frame is not usable; the application then drops it and ends the start.
    if (!bar) return false;
    const std::pair<std::uint32_t, QStyle::StandardPixmap> icons[] = {
        {kCmdFileNew, QStyle::SP_FileIcon},
        {kCmdExport, QStyle::SP_DialogSaveButton},
        {kCmdCopy, QStyle::SP_FileDialogContentsView},
        {kCmdSelectAll, QStyle::SP_FileDialogListView},
        {kCmdPrint, QStyle::SP_ComputerIcon},
        {kCmdSort, QStyle::SP_ArrowDown},
        {kCmdRefresh, QStyle::SP_BrowserReload},
        {kCmdResetColumns, QStyle::SP_FileDialogDetailedView},
        {kCmdClearLog, QStyle::SP_TrashIcon},
        {kCmdAbout, QStyle::SP_MessageBoxInformation},
    };
    for (const auto& [id, pixmap] : icons) setCommandIcon(id, style()->standardIcon(pixmap));

    // The toolbar and the status bar can be hidden and shown again.
    for (auto [id, widget] : {std::pair<std::uint32_t, QWidget*>{kCmdViewToolBar, bar},
                              std::pair<std::uint32_t, QWidget*>{kCmdViewStatusBar, statusBar()}}) {
        QAction* a = action(id);
        a->setCheckable(true);
        // Both bars start out visible, so the check marks must start set to agree with them.
        a->setChecked(true);
        // Before C++20 a lambda cannot capture a structured binding, hence the plain copy.
        QWidget* target = widget;
        // Qt flips a checkable action before it signals the trigger, so the handler already reads
        // the new state.
        setCommandHandler(id, [a, target] { target->setVisible(a->isChecked()); });
    }
    updateMenus();
    resize(760, 520);
    return true;
}

void CMainFrame::updateMenus() {
    const bool withReport = currentView() != nullptr;
    // Moving from one report to another keeps the flag at true and returns here without rebuilding
    // the menus. The test for an empty menu bar lets the first call from Create through even
    // though no report is open.
    if (withReport == withReport_ && !menuBar()->actions().isEmpty()) return;
    withReport_ = withReport;
    setMenus(withReport ? menusWithReport() : menusWithoutReport());
}

// Puts a new report window into the frame and then fills it. The order matters: the window must be
// the frame's view before its rows are added, since the progress dialog appears over it. The
// commands are updated before the fill for the new view and again once the rows are in.
ReportWindow* CMainFrame::showReport(AuditDocument* document) {
    auto* window = new ReportWindow(document);
    // The right to clear is asked anew through the application, rather than taken from the value
    // kept since the start.
    window->setClearLogCheck([this] { return app_.currentUserMayClearLog(); });
    addView(window);
    updateMenus();
    updateCommandUi();
    window->FillTable();
    updateCommandUi();
    return window;
}
