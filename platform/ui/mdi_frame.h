#pragma once
// A multiple-document main window: document windows inside, the menus, a
// dockable toolbar and the accelerators made from one command table, a
// status bar with a message pane and the CAP, NUM and SCRL indicators.
//
// The current view is the view that last had the input focus (or was
// activated); commands go to it, then to its document, then to the handlers
// the frame was given. Command states are brought up to date whenever a menu
// opens, a window is activated and, as the program idles, a few times a
// second.
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/ui/command_table.h"
#include "platform/ui/document_view.h"
#include "platform/ui/export.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QTimer;
class QToolBar;

namespace osv::ui {

class OSV_UI_API MdiFrame : public QMainWindow {
    Q_OBJECT
  public:
    MdiFrame(const QString& appTitle, CommandTable commands, QWidget* parent = nullptr);
    ~MdiFrame() override;

    const CommandTable& commands() const { return commands_; }
    QAction* action(std::uint32_t id) const;

    // The menu bar: one menu per entry, items by command id (0: separator).
    void setMenus(const std::vector<MenuDef>& menus);
    // The toolbar: its window text and its entries by command id (0:
    // separator). It may dock on any side and float.
    QToolBar* setToolBar(const QString& windowText, const std::vector<std::uint32_t>& ids);
    QToolBar* toolBar() const { return toolBar_; }
    void setCommandIcon(std::uint32_t id, const QIcon& icon);
    // The frame's own handler of a command.
    void setCommandHandler(std::uint32_t id, std::function<void()> handler);

    // Runs a command if it is enabled: the current view, its document, then
    // the frame's handler. True when one of them handled it.
    bool runCommand(std::uint32_t id);

    // Shows a view in a new document window; the frame owns the window.
    QMdiSubWindow* addView(View* view);
    // The view that last had the focus; nullptr when no document window is open.
    View* currentView() const { return current_; }
    // The view of the active document window.
    View* activeView() const;
    QMdiArea* mdiArea() const { return mdi_; }
    std::vector<View*> views() const;

    // The frame's own title (the active document's is added to it).
    QString appTitle() const { return appTitle_; }

    // Enables each command by its rule; refreshes titles and indicators.
    void updateCommandUi();
    void updateIndicators();
    QLabel* messagePane() const { return message_; }
    QLabel* indicator(const QString& name) const;

  signals:
    void currentViewChanged(osv::ui::View* view);

  private:
    void setCurrentView(View* view);
    void updateTitles();
    View* viewOf(QWidget* w) const;

    QString appTitle_;
    CommandTable commands_;
    std::map<std::uint32_t, QAction*> actions_;
    std::map<std::uint32_t, std::function<void()>> handlers_;
    QMdiArea* mdi_;
    QToolBar* toolBar_ = nullptr;
    QLabel* message_;
    std::map<QString, QLabel*> indicators_;
    QPointer<View> current_;
    QTimer* idle_;
};

}  // namespace osv::ui
