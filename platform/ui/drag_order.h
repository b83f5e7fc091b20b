#pragma once
// The drag list's conversation with its owner, and the reordering a drop
// inside one list makes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

// What a drag list asks its owner, with the codes the owners compare against.
enum class DragListCode : std::uint32_t {
    Drop = 256,      // the items were dropped; the answer is ignored
    MayDrop = 257,   // may the items be dropped here: 1 yes, 0 no
    MayStart = 258,  // may a drag start in this list: 1 yes, 0 no
};

struct DragListNotify {
    DragListCode code = DragListCode::MayStart;
    int targetId = 0;  // the list under the pointer (the list itself for MayStart)
    int sourceId = 0;  // the list the items are dragged from
    int x = 0;         // the pointer, in the target list's coordinates
    int y = 0;
};

// The order after the items at the `selected` positions (of `count`) move
// together, in list order, to `position`: they are placed before the first
// item not selected at or after `position` (the end when there is none, or
// when position >= count). An item that already stands at the position so
// stays where it is. The result lists old positions in their new order;
// positions out of range and repeats in `selected` are ignored.
OSV_UI_API std::vector<std::size_t> orderAfterMove(std::size_t count,
                                                   const std::vector<std::size_t>& selected,
                                                   std::size_t position);

// Applies an order from orderAfterMove to a list of items.
template <class T>
std::vector<T> reordered(const std::vector<T>& items, const std::vector<std::size_t>& order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(items[i]);
    return out;
}

}  // namespace osv::ui
