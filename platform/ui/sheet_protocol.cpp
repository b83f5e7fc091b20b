/*
 * Runs the page rules of a sheet over three parallel facts: the current page, which pages were
 * ever shown, and which hold changes. Leaving a page goes through onKillActive, and activate then
 * records the new page before calling its hook. Apply and cancel reach only pages that were shown,
 * since the others cannot hold edits made by the user.
 */
#include "platform/ui/sheet_protocol.h"

#include <algorithm>
#include <utility>

namespace osv::ui {

SheetProtocol::SheetProtocol(std::vector<SheetPageHooks*> pages)
    : pages_(std::move(pages)), shown_(pages_.size(), false), modified_(pages_.size(), false) {}

void SheetProtocol::activate(std::size_t page) {
    current_ = page;
    shown_[page] = true;
    pages_[page]->onSetActive();
}

void SheetProtocol::start(std::size_t page) {
    if (pages_.empty()) return;
    activate(page < pages_.size() ? page : 0);
}

bool SheetProtocol::changePage(std::size_t page) {
    if (page >= pages_.size()) return false;
    if (page == current_) return true;
    if (current_ != npos && !pages_[current_]->onKillActive()) return false;
    activate(page);
    return true;
}

SheetOutcome SheetProtocol::applyAll() {
    failed_ = npos;
    if (current_ != npos && !pages_[current_]->onKillActive()) return SheetOutcome::Vetoed;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (!shown_[i]) continue;
        ApplyResult r = pages_[i]->onApply();
        if (r == ApplyResult::Ok) continue;
        failed_ = i;
        // The failed page comes forward; it was left a moment ago or is the
        // current one, so it is not asked again whether it may be left.
        if (r == ApplyResult::Invalid && i != current_) activate(i);
        return SheetOutcome::ApplyFailed;
    }
    // Cleared only once every shown page has applied: if page 0 succeeds and page 2 fails, both
    // keep their flags, and the next attempt asks page 0 again.
    std::fill(modified_.begin(), modified_.end(), false);
    return SheetOutcome::Done;
}

// Same steps as apply(); closing the sheet on Done is left to the caller.
SheetOutcome SheetProtocol::ok() {
    return applyAll();
}

SheetOutcome SheetProtocol::apply() {
    return applyAll();
}

void SheetProtocol::cancel() {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (shown_[i]) pages_[i]->onReset();
}

void SheetProtocol::setModified(std::size_t page, bool modified) {
    if (page < modified_.size()) modified_[page] = modified;
}

bool SheetProtocol::applyEnabled() const {
    return std::any_of(modified_.begin(), modified_.end(), [](bool m) { return m; });
}

}  // namespace osv::ui
