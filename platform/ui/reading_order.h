#pragma once
// The order in which a person reads the controls of a dialog: top to bottom,
// and left to right within a line. Tab chains follow it.
#include <cstddef>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

struct ControlBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// Indices of `boxes` in reading order. Boxes whose vertical extents overlap
// by at least half of the smaller one stand on one line and are taken left to
// right; lines are taken top to bottom. Equal boxes keep their order.
OSV_UI_API std::vector<std::size_t> readingOrder(const std::vector<ControlBox>& boxes);

}  // namespace osv::ui
