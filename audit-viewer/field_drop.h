#pragma once
// What a drop does to the Selected Fields list of the Field Definition dialog.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace osv::tesslor {

struct FieldDropResult {
    std::vector<std::uint32_t> ids;     // the list after the drop
    std::vector<std::size_t> selected;  // the entries dropped, where they now stand
};

// A drop at `position` of the list `selected` (the end when it is past the
// last entry). From the Fields list, copies of `offered` (its chosen ids, in
// its order) are inserted there. From Selected Fields itself, its entries at
// `chosen` move together, in their order, to stand at the position; an entry
// that already stands there stays.
FieldDropResult dropFromFields(const std::vector<std::uint32_t>& selected, std::size_t position,
                               const std::vector<std::uint32_t>& offered);
FieldDropResult moveWithinSelected(const std::vector<std::uint32_t>& selected, std::size_t position,
                                   const std::vector<std::size_t>& chosen);

}  // namespace osv::tesslor
