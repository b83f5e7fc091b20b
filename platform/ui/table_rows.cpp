/*
 * Holds the columns and the display order of the row keys, and reorders the keys with the compare
 * function of the chosen column. A sort works on copies of both the function and the keys, then
 * stores the result together with the column and direction used.
 */
#include "platform/ui/table_rows.h"

#include <algorithm>
#include <utility>

#include "platform/ui/bounded_stable_sort.h"

namespace osv::ui {

void TableRows::setColumns(std::vector<TableColumn> columns) {
    columns_ = std::move(columns);
    // A remembered sort column that is gone from the new set is forgotten; the row order itself
    // stays.
    if (sortedBy_ && columnPosition(*sortedBy_) < 0) sortedBy_.reset();
}

int TableRows::columnPosition(std::uint32_t columnId) const {
    // With duplicate ids the first column wins.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].id == columnId) return static_cast<int>(i);
    return -1;
}

long TableRows::positionOf(std::int32_t key) const {
    auto it = std::find(order_.begin(), order_.end(), key);
    return it == order_.end() ? -1 : static_cast<long>(it - order_.begin());
}

bool TableRows::sortBy(std::uint32_t columnId, SortOrder order) {
    int pos = columnPosition(columnId);
    if (pos < 0 || !columns_[static_cast<std::size_t>(pos)].compare) return false;
    // A copy: the owner's function may change the columns while it runs.
    RowCompare compare = columns_[static_cast<std::size_t>(pos)].compare;
    // Sorted apart from order_, which the function may reach through its owner.
    std::vector<std::int32_t> keys = order_;
    if (order == SortOrder::Ascending)
        boundedStableSort(keys, [&](std::int32_t a, std::int32_t b) { return compare(a, b, columnId) < 0; });
    else
        boundedStableSort(keys, [&](std::int32_t a, std::int32_t b) { return compare(a, b, columnId) > 0; });
    order_ = std::move(keys);
    sortedBy_ = columnId;
    sortOrder_ = order;
    return true;
}

}  // namespace osv::ui
