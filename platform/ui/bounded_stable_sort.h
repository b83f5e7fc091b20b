#pragma once
// A stable sort that stays inside its range whatever the comparison answers.
//
// std::stable_sort (like every standard sort) is undefined when the
// comparison is not a strict weak ordering, and the library's insertion step
// walks towards the front without a bound check on the strength of earlier
// answers. The table control sorts with compare functions its owners supply,
// so it uses this merge sort instead: every index it touches is bounded by its
// own counters, an element is taken from the right run only when the
// comparison says it is strictly less, and so equal (or inconsistent) answers
// keep the order the elements had. For a proper ordering the result is the
// same as std::stable_sort's.
#include <cstddef>
#include <utility>
#include <vector>

namespace osv::ui {

// Sorts `items` so that `less(b, a)` true moves b before a. Needs O(n) extra
// room; O(n log n) comparisons.
template <class T, class Less>
void boundedStableSort(std::vector<T>& items, Less less) {
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<T> buffer(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &buffer;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = lo + width < n ? lo + width : n;
            const std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (less((*from)[j], (*from)[i]))
                    (*to)[k++] = std::move((*from)[j++]);
                else
                    (*to)[k++] = std::move((*from)[i++]);
            }
            while (i < mid) (*to)[k++] = std::move((*from)[i++]);
            while (j < hi) (*to)[k++] = std::move((*from)[j++]);
        }
        std::swap(from, to);
    }
    if (from != &items) items = std::move(*from);
}

}  // namespace osv::ui
