#pragma once
// The printed report: a header, the column headings, the rows with optional
// grid lines, heading shading and subtotals on the sorted column, and further
// pages for the columns wider than the paper. The pages are planned first
// (each page's first row, first column, group count and previous value), so
// any page of the plan can be drawn on its own and in any order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audit-viewer/print_canvas.h"

namespace osv::tesslor {

// The choices of the print dialog's option tab.
struct PrintOptions {
    std::string header;          // at most kMaxPrintHeader characters
    bool selectedRange = false;  // only the selected rows
    bool gridLines = false;
    bool shading = false;        // light grey under the column headings
    bool subtotal = false;       // a subtotal line for each group of the sorted column
    bool onlySubtotals = false;  // the groups and their counts, no rows
};

inline constexpr std::size_t kMaxPrintHeader = 79;

// What a preview shows: the report's title as header, grid lines and
// shading, every row, no subtotals.
PrintOptions previewOptions();

// The table to print: the headings of the current columns, the position of
// the sorted column, and the rows to print by their index among them.
struct PrintTable {
    std::vector<std::string> headings;
    int sortedColumn = 0;
    std::size_t rowCount = 0;
    // The texts of row `index` (0 to rowCount - 1), one per column.
    std::function<std::vector<std::string>(std::size_t index)> rowTexts;
};

// The drawing rectangle of a page.
struct PageRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where a page starts.
struct PageStart {
    std::size_t firstRow = 0;
    std::size_t firstColumn = 0;
    int groupCount = 0;
    std::string previousValue;
    bool operator==(const PageStart&) const = default;
};

class PrintState {
  public:
    // `columnWidths` are the widths of the current columns in the canvas's
    // units (ComputeColumnWidths with margin factor 3); `metrics` measures
    // "Quantity" for a report of subtotals only.
    PrintState(PrintTable table, PrintOptions options, std::vector<int> columnWidths,
               const TextMetrics& metrics);

    const PrintOptions& options() const { return options_; }
    const std::vector<int>& widths() const { return widths_; }

    // Runs the page loop once on `measuring` and keeps where each page
    // starts. A print of no rows has no page; a preview has at least one.
    const std::vector<PageStart>& plan(PrintCanvas& measuring, const PageRect& page, bool preview);
    const std::vector<PageStart>& pages() const { return pages_; }

    // Draws page `index` (from 0) of the plan.
    void printPage(PrintCanvas& canvas, const PageRect& page, std::size_t index);

    // The column after which the columns from `firstColumn` no longer fit
    // between `left` and `right`; never before `firstColumn`, so that a
    // column wider than the page still takes a page of its own.
    std::size_t lastFittingColumn(std::size_t firstColumn, int left, int right) const;

  private:
    struct PageEnd {
        bool last = false;
        PageStart next;
    };
    PageEnd drawPage(PrintCanvas& canvas, const PageRect& page, const PageStart& start);

    PrintTable table_;
    PrintOptions options_;
    std::vector<int> widths_;
    // With subtotals only: the sorted column's width and twice "Quantity".
    int groupWidth_ = 0;
    int quantityWidth_ = 0;
    std::vector<PageStart> pages_;
};

}  // namespace osv::tesslor
