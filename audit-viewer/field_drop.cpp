/*
 * Works out the new Selected Fields list for a drop and which entries should then be highlighted.
 * Both functions leave their inputs unchanged and return a new list with positions that refer to
 * it.
 */
#include "audit-viewer/field_drop.h"

#include <algorithm>

#include "platform/ui/drag_order.h"

namespace osv::tesslor {

FieldDropResult dropFromFields(const std::vector<std::uint32_t>& selected, std::size_t position,
                               const std::vector<std::uint32_t>& offered) {
    // Inserting beyond end() is undefined, so a position past the list becomes its end. Dropping
    // {X, Y} at 1 of {A, B, C} gives {A, X, Y, B, C} with 1 and 2 selected.
    position = std::min(position, selected.size());
    FieldDropResult out;
    out.ids = selected;
    out.ids.insert(out.ids.begin() + static_cast<std::ptrdiff_t>(position), offered.begin(), offered.end());
    for (std::size_t i = 0; i < offered.size(); ++i) out.selected.push_back(position + i);
    return out;
}

FieldDropResult moveWithinSelected(const std::vector<std::uint32_t>& selected, std::size_t position,
                                   const std::vector<std::size_t>& chosen) {
    const std::vector<std::size_t> order = ui::orderAfterMove(selected.size(), chosen, position);
    FieldDropResult out;
    out.ids = ui::reordered(selected, order);
    // order[i] is the old index of the entry now at i. Matching old indexes instead of ids keeps a
    // second copy of the same id from being selected as well.
    for (std::size_t i = 0; i < order.size(); ++i)
        if (std::find(chosen.begin(), chosen.end(), order[i]) != chosen.end()) out.selected.push_back(i);
    return out;
}

}  // namespace osv::tesslor
