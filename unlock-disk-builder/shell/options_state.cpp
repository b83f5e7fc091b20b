/*
 * Decides which items are selected and which files join the list. A file to add is first compared
 * with the listed ones, so a second path to the same file selects its line and adds no duplicate.
 * Changes to a listed item go through setItemSelected(), which guards unavailable and required
 * items. OptionsSnapshot::take() must run before the edits that restore() is to undo.
 */
#include "unlock-disk-builder/shell/options_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "unlock-disk-builder/add_item.h"

namespace osv::tobrinel {

namespace {

namespace fs = std::filesystem;

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // stat follows links, so a link and its target match. If either lookup fails, the paths are
    // compared instead, and an error there means different.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    fs::path pa = fs::weakly_canonical(a, ea), pb = fs::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

}  // namespace

CheckState emergencyCheckState(const ItemTable& items) {
    bool any = false, all = true, seen = false;
    for (const UnlockItem& item : items.items()) {
        if (!item.emergency) continue;
        seen = true;
        any = any || item.selected();
        all = all && item.selected();
    }
    // With two emergency items and one selected, any is true and all is false, which gives Mixed.
    if (!seen || all) return CheckState::Checked;
    return any ? CheckState::Mixed : CheckState::Unchecked;
}

bool setItemSelected(ItemTable& items, std::uint32_t id, bool selected) {
    UnlockItem* item = items.find(id);
    if (item == nullptr || item->selected() == selected) return false;
    if (selected && item->unavailable()) return false;
    if (!selected && item->required()) return false;
    if (selected)
        item->flags |= kItemSelected;
    else
        item->flags &= ~kItemSelected;
    return true;
}

const UnlockItem* findListedFile(const ItemTable& items, const std::string& path) {
    for (const UnlockItem& item : items.items()) {
        if (item.isSpecial() || item.source.empty()) continue;
        if (sameFile(item.source, path)) return &item;
    }
    return nullptr;
}

AddOutcome addOrSelectFile(ItemTable& items, const std::string& path) {
    struct stat st {};
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    if (const UnlockItem* listed = findListedFile(items, path)) {
        // The result is not needed: an unavailable item stays unselected, but its line is still
        // reported.
        setItemSelected(items, listed->id, true);
        return {AddOutcome::AlreadyListed, listed->id};
    }
    std::uint32_t id = addItem(items, path, kItemSelected);
    // Keeps the rule of setItemSelected() for new items too: an unavailable one is not selected.
    if (UnlockItem* item = items.find(id); item && item->unavailable()) item->flags &= ~kItemSelected;
    return {AddOutcome::Added, id};
}

void OptionsSnapshot::take(ItemTable& items, Formatting formatting) {
    items.saveFlags();
    ids_.clear();
    for (const UnlockItem& item : items.items()) ids_.insert(item.id);
    formatting_ = formatting;
}

Formatting OptionsSnapshot::restore(ItemTable& items) const {
    // Ids are collected first, since dropping items inside the loop would change the table being
    // walked.
    std::vector<std::uint32_t> added;
    for (const UnlockItem& item : items.items())
        if (!ids_.count(item.id)) added.push_back(item.id);
    for (std::uint32_t id : added) items.drop(id);
    // Runs after the drops, so no item added since take() is left when the saved flags return.
    items.restoreFlags();
    return formatting_;
}

}  // namespace osv::tobrinel
