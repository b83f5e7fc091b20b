/*
 * Works on indices and leaves the boxes untouched: sorts by top edge, cuts that sequence into
 * lines, then sorts each line by left edge. Both sorts are stable, which keeps equal boxes in
 * their given order.
 */
#include "platform/ui/reading_order.h"

#include <algorithm>

namespace osv::ui {

std::vector<std::size_t> readingOrder(const std::vector<ControlBox>& boxes) {
    std::vector<std::size_t> byTop(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) byTop[i] = i;
    std::stable_sort(byTop.begin(), byTop.end(),
                     [&](std::size_t a, std::size_t b) { return boxes[a].y < boxes[b].y; });
    // Group into lines: a box joins the current line when it overlaps the
    // line's first box enough.
    std::vector<std::size_t> out;
    std::size_t i = 0;
    while (i < byTop.size()) {
        const ControlBox& head = boxes[byTop[i]];
        std::size_t j = i + 1;
        while (j < byTop.size()) {
            const ControlBox& b = boxes[byTop[j]];
            // Two boxes 20 high at y 0 and y 12 overlap by 8, and 16 < 20 starts a new line; at y
            // 10 the overlap is 10 and they share one.
            int overlap = std::min(head.y + head.height, b.y + b.height) - std::max(head.y, b.y);
            int smaller = std::min(head.height, b.height);
            if (overlap * 2 < smaller || smaller <= 0) break;
            ++j;
        }
        std::vector<std::size_t> line(byTop.begin() + static_cast<long>(i),
                                      byTop.begin() + static_cast<long>(j));
        std::stable_sort(line.begin(), line.end(),
                         [&](std::size_t a, std::size_t b) { return boxes[a].x < boxes[b].x; });
        out.insert(out.end(), line.begin(), line.end());
        i = j;
    }
    return out;
}

}  // namespace osv::ui
