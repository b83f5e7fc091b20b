#pragma once
// The rows of a table control: its columns, and the row keys in the order
// they are shown. The texts of a row are never kept here; the table asks its
// owner for them whenever it shows or copies a row.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

// Negative, zero or positive, as the owner's order of two rows in a column.
// The table sorts in bounds whatever it answers; equal answers keep the order.
using RowCompare = std::function<int(std::int32_t keyA, std::int32_t keyB, std::uint32_t columnId)>;

struct TableColumn {
    std::string heading;
    std::uint32_t id = 0;
    RowCompare compare;  // empty: the column does not sort
    int width = 16;      // in average characters of the table's font
};

enum class SortOrder { Ascending, Descending };

class OSV_UI_API TableRows {
  public:
    void setColumns(std::vector<TableColumn> columns);
    const std::vector<TableColumn>& columns() const { return columns_; }
    // The position of a column in the current order, or -1.
    int columnPosition(std::uint32_t columnId) const;

    void addRow(std::int32_t key) { order_.push_back(key); }
    void clearRows() { order_.clear(); }
    std::size_t rowCount() const { return order_.size(); }
    std::int32_t keyAt(std::size_t position) const { return order_.at(position); }
    const std::vector<std::int32_t>& order() const { return order_; }
    // The display position of a row key, or -1.
    long positionOf(std::int32_t key) const;

    // Sorts the rows by the column's compare function, stably. False (and
    // nothing moves) for an unknown column or one without a compare function.
    bool sortBy(std::uint32_t columnId, SortOrder order = SortOrder::Ascending);
    // The column and order of the last sort.
    std::optional<std::uint32_t> sortedBy() const { return sortedBy_; }
    SortOrder sortOrder() const { return sortOrder_; }

  private:
    std::vector<TableColumn> columns_;
    std::vector<std::int32_t> order_;
    std::optional<std::uint32_t> sortedBy_;
    SortOrder sortOrder_ = SortOrder::Ascending;
};

}  // namespace osv::ui
