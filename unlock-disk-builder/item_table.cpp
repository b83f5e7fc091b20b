// The item table.
#include "unlock-disk-builder/item_table.h"

#include <algorithm>

namespace osv::tobrinel {

// Holds the unlock items in one vector; append() and drop() call the listener, if one is set, once
// the vector has changed. Ids come from a counter that clear() does not rewind. A pointer from
// find() is good only until the next append() or drop(), since either may move items.
ItemTable::ItemTable() {
    items_.reserve(kInitialRoom);
}

UnlockItem* ItemTable::find(std::uint32_t id) {
    for (auto& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

const UnlockItem* ItemTable::find(std::uint32_t id) const {
    for (const auto& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

std::uint32_t ItemTable::append(UnlockItem item) {
    item.id = nextId_++;
    items_.push_back(std::move(item));
    if (listener_) listener_(Change::Added, items_.back());
    return items_.back().id;
}

bool ItemTable::drop(std::uint32_t id) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const UnlockItem& i) { return i.id == id; });
    if (it == items_.end()) return false;
    // Moved out before the erase, so the listener gets a live item that the table no longer holds.
    UnlockItem gone = std::move(*it);
    items_.erase(it);
    if (listener_) listener_(Change::Dropped, gone);
    return true;
}

// Goes through drop() so that the listener hears of each item.
void ItemTable::clear() {
    while (!items_.empty()) drop(items_.back().id);
}

std::uint32_t ItemTable::roundUp(std::uint32_t size) const {
    if (clusterSize_ == 0) return size;
    // Worked in 64 bits: with clusters of 2048, 2049 gives 4096 and 0 stays 0, while 0xFFFFFFFF
    // would round to 2^32 and is held at 0xFFFFFFFF.
    std::uint64_t clusters = (std::uint64_t{size} + clusterSize_ - 1) / clusterSize_;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters * clusterSize_, 0xFFFFFFFFu));
}

void ItemTable::selectAll() {
    for (auto& item : items_) item.flags |= kItemSelected;
}

void ItemTable::setEmergencySelected(bool selected) {
    for (auto& item : items_) {
        if (!item.emergency) continue;
        if (selected)
            item.flags |= kItemSelected;
        else
            item.flags &= ~kItemSelected;
    }
}

void ItemTable::saveFlags() {
    for (auto& item : items_) item.savedFlags = item.flags;
}

void ItemTable::restoreFlags() {
    for (auto& item : items_) item.flags = item.savedFlags;
}

}  // namespace osv::tobrinel
