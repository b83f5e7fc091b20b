#pragma once
// Where a new item goes in a sorted list: after every item it does not sort
// before, so items that compare equal keep the order they were added in.
#include <cstddef>
#include <functional>

namespace osv::ui {

// `compareNewTo(i)` orders the new item against the item at position i
// (negative: the new one sorts first). A binary search over [0, count): it
// stays inside the list whatever the function answers.
inline std::size_t sortedInsertPosition(std::size_t count,
                                        const std::function<int(std::size_t)>& compareNewTo) {
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (compareNewTo(mid) < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

}  // namespace osv::ui
