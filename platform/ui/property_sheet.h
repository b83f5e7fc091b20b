#pragma once
// A property sheet: pages behind tabs, and OK, Cancel, Apply (optional) and
// Help, following SheetProtocol. Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDown and
// Ctrl+PgUp change pages through the current page's kill-active; Escape is
// Cancel; Help (and F1 outside a control with its own topic) opens the
// current page's topic.
#include <QIcon>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/export.h"
#include "platform/ui/property_page.h"
#include "platform/ui/sheet_protocol.h"

class QPushButton;
class QStackedWidget;
class QTabBar;

namespace osv::ui {

// The ids of the sheet's own controls.
inline constexpr std::uint32_t kSheetOk = 1;
inline constexpr std::uint32_t kSheetCancel = 2;
inline constexpr std::uint32_t kSheetHelp = 9;
inline constexpr std::uint32_t kSheetTabs = 12320;
inline constexpr std::uint32_t kSheetApply = 12321;

class OSV_UI_API PropertySheet : public Dialog {
    Q_OBJECT
  public:
    explicit PropertySheet(const QString& title, QWidget* parent = nullptr, bool withApply = true);
    ~PropertySheet() override;

    // Adds a page at the end; the sheet owns it. Pages are added before the
    // sheet is shown.
    void addPage(PropertyPage* page);
    int pageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }

    // The page shown first (the first when out of range).
    void setStartPage(int index) { startPage_ = index; }
    // The page shown, -1 before the sheet starts.
    int currentPage() const;
    PropertyPage* currentPageWidget() const;
    // Asks the current page to be left and shows another; false on a veto.
    bool setCurrentPage(int index);
    bool nextPage();
    bool previousPage();

    // The buttons, as a person presses them.
    void pressOk();
    void pressCancel();  // also the programmatic Cancel of a page
    void pressApply();
    void pressHelp();

    // The sheet's large icon (its window icon; the title bar and the task
    // switcher show it). A page asks for it through setSheetLargeIcon.
    void setLargeIcon(const QIcon& icon);
    QIcon largeIcon() const { return largeIcon_; }

    bool applyEnabled() const;
    QPushButton* button(std::uint32_t id) const;
    QTabBar* tabBar() const { return tabs_; }

    void pageModified(PropertyPage* page, bool modified);

    // Cancel and Escape go through the protocol.
    void reject() override;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void start();
    void syncToProtocol(bool focusPage);
    void updateButtons();
    int indexOf(const PropertyPage* page) const;

    QTabBar* tabs_;
    QStackedWidget* stack_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* apply_ = nullptr;
    QPushButton* help_;
    std::vector<PropertyPage*> pages_;
    std::unique_ptr<SheetProtocol> protocol_;
    QIcon largeIcon_;
    int startPage_ = 0;
    bool closing_ = false;
};

}  // namespace osv::ui
