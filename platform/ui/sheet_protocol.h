#pragma once
// The rules a property sheet follows between its pages, kept apart from any
// widget so that they can be tested as tables: which page may be left, which
// pages are asked to apply and in what order, when Apply is enabled.
#include <cstddef>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

// What a page answers when it is asked to apply its changes.
enum class ApplyResult {
    Ok,
    Invalid,              // the sheet shows the page that failed
    InvalidNoPageChange,  // the sheet stays on the page it shows
};

// The hooks of one page. The sheet calls them; a page never calls them itself.
class SheetPageHooks {
  public:
    virtual ~SheetPageHooks() = default;
    // The page is becoming the one shown.
    virtual void onSetActive() {}
    // The page is about to be left (page change, OK, Apply); false keeps it.
    virtual bool onKillActive() { return true; }
    virtual ApplyResult onApply() { return ApplyResult::Ok; }
    // The sheet is closing without applying (Cancel).
    virtual void onReset() {}
};

// How OK or Apply ended.
enum class SheetOutcome {
    Done,         // every page shown applied (OK closes the sheet)
    Vetoed,       // the current page refused to be left; nothing applied
    ApplyFailed,  // a page failed to apply; failedPage() names it
};

// The page protocol of a sheet. Pages are numbered by their place in the
// sheet; the hooks object of each page outlives the protocol.
class OSV_UI_API SheetProtocol {
  public:
    explicit SheetProtocol(std::vector<SheetPageHooks*> pages);

    std::size_t pageCount() const { return pages_.size(); }
    // The page shown; npos before start().
    std::size_t current() const { return current_; }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Shows the start page (out-of-range starts show the first page).
    void start(std::size_t page);

    // Asks the current page to be left, then shows `page`. False (and the
    // current page stays) when the current page vetoes; true without asking
    // when `page` is the current one.
    bool changePage(std::size_t page);
    // Ctrl+Tab and Ctrl+PgDown (forward) or Ctrl+Shift+Tab and Ctrl+PgUp:
    // the next or previous page, wrapping at the ends.
    bool nextPage() { return changePage(pages_.empty() ? 0 : (current_ + 1) % pages_.size()); }
    bool previousPage() {
        return changePage(pages_.empty() ? 0 : (current_ + pages_.size() - 1) % pages_.size());
    }

    // OK and Apply: the current page's kill-active first (a veto stops there),
    // then apply to every page shown at least once, in sheet order, stopping
    // at the first failure. A failure answering Invalid makes the failed page
    // the current one. A successful Apply disables the Apply button.
    SheetOutcome ok();
    SheetOutcome apply();
    // Cancel applies nothing; every page shown is told to reset.
    void cancel();

    // The page whose apply failed in the last OK or Apply.
    std::size_t failedPage() const { return failed_; }

    // A page reports that it holds changes (or no longer does).
    void setModified(std::size_t page, bool modified = true);
    bool applyEnabled() const;
    bool wasShown(std::size_t page) const { return page < shown_.size() && shown_[page]; }

  private:
    SheetOutcome applyAll();
    void activate(std::size_t page);

    std::vector<SheetPageHooks*> pages_;
    std::vector<bool> shown_;
    std::vector<bool> modified_;
    std::size_t current_ = npos;
    std::size_t failed_ = npos;
};

}  // namespace osv::ui
