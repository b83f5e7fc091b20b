/*
 * Computes the permutation a drop makes: mark the selected positions, find the first unselected
 * one from the drop point on, and emit the block before it.
 */
#include "platform/ui/drag_order.h"

namespace osv::ui {

std::vector<std::size_t> orderAfterMove(std::size_t count, const std::vector<std::size_t>& selected,
                                        std::size_t position) {
    std::vector<bool> chosen(count, false);
    for (std::size_t s : selected)
        if (s < count) chosen[s] = true;
    std::vector<std::size_t> block;  // in list order, whatever order the selection came in
    for (std::size_t i = 0; i < count; ++i)
        if (chosen[i]) block.push_back(i);
    // For count 5, selected {1, 3} and position 3, the anchor passes 3 and stops at 4, giving 0,
    // 2, 1, 3, 4.
    std::size_t anchor = position < count ? position : count;
    while (anchor < count && chosen[anchor]) ++anchor;

    std::vector<std::size_t> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i == anchor) order.insert(order.end(), block.begin(), block.end());
        if (!chosen[i]) order.push_back(i);
    }
    if (anchor == count) order.insert(order.end(), block.begin(), block.end());
    return order;
}

}  // namespace osv::ui
