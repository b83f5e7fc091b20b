#pragma once
// The builder's table of unlock items, in table order. Items keep their id
// for the life of the table; a listener hears of every addition and drop, so
// that the Items list follows the table without holding pointers into it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

class ItemTable {
  public:
    enum class Change { Added, Dropped };
    using Listener = std::function<void(Change, const UnlockItem&)>;

    // The room the table starts with; beyond it the table grows by one item
    // at a time (a reallocation; ids make this invisible to the list).
    static constexpr std::size_t kInitialRoom = 24;

    ItemTable();

    void setListener(Listener listener) { listener_ = std::move(listener); }

    std::vector<UnlockItem>& items() { return items_; }
    const std::vector<UnlockItem>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    // The item of an id; nullptr once dropped.
    UnlockItem* find(std::uint32_t id);
    const UnlockItem* find(std::uint32_t id) const;

    // Appends an item, giving it the next id; returns the id.
    std::uint32_t append(UnlockItem item);
    // Drops an item; false when no item has that id.
    bool drop(std::uint32_t id);
    void clear();

    // The cluster size that rounded sizes use (2048 for a folder, the
    // floppy's cluster otherwise); set by the recalculation.
    void setClusterSize(std::uint32_t bytes) { clusterSize_ = bytes; }
    // size rounded up to whole clusters of the current cluster size.
    std::uint32_t roundUp(std::uint32_t size) const;

    // Selection rules.
    void selectAll();
    void setEmergencySelected(bool selected);
    // Options sheet: copy every item's flags to its saved flags, and back.
    void saveFlags();
    void restoreFlags();

  private:
    std::vector<UnlockItem> items_;
    std::uint32_t nextId_ = 1;
    std::uint32_t clusterSize_ = 2048;
    Listener listener_;
};

}  // namespace osv::tobrinel
