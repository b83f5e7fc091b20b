#include "audit-viewer/print_layout.h"

#include <algorithm>
#include <utility>

#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"

namespace osv::tesslor {

namespace {

// The first `count` characters of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < count; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

const std::string& cellOf(const std::vector<std::string>& texts, std::size_t column) {
    static const std::string kNone;
    return column < texts.size() ? texts[column] : kNone;
}

// One page being drawn: the band of columns it shows and where it stands in
// the rows, the groups and the page's height.
class PageDrawing {
  public:
    struct Layout {
        const PrintTable& table;
        const PrintOptions& options;
        const std::vector<int>& widths;
        int groupWidth;
        int quantityWidth;
        std::size_t first;  // the band's first and last column
        std::size_t last;
    };

    PageDrawing(PrintCanvas& canvas, const PageRect& page, const Layout& layout, const PageStart& start)
        : canvas_(canvas),
          page_(page),
          table_(layout.table),
          options_(layout.options),
          widths_(layout.widths),
          groupWidth_(layout.groupWidth),
          quantityWidth_(layout.quantityWidth),
          first_(layout.first),
          last_(layout.last),
          margin_(3 * canvas.averageCharWidth()),
          rowHeight_(canvas.lineHeight() + 2),
          sorted_(static_cast<std::size_t>(layout.table.sortedColumn)),
          onlySubtotals_(layout.options.onlySubtotals),
          row_(start.firstRow),
          groupCount_(start.groupCount),
          previous_(start.previousValue),
          y_(page.top) {}

    std::size_t row() const { return row_; }
    int groupCount() const { return groupCount_; }
    const std::string& previous() const { return previous_; }

    // Header, centred, on every page (also when empty).
    void drawHeader() {
        const int headerWidth = canvas_.textWidth(options_.header);
        canvas_.drawText(page_.left + (page_.right - page_.left) / 2 - headerWidth / 2, y_, options_.header);
        y_ += 2 * rowHeight_;
    }

    void drawHeadings() {
        gridRow(y_, true, false);
        if (options_.shading) canvas_.setTransparentText(true);
        int x = page_.left + margin_ / 2;
        if (onlySubtotals_) {
            canvas_.drawText(x, y_ + 1, cellOf(table_.headings, sorted_));
            canvas_.drawText(x + groupWidth_, y_ + 1, loadString(kIdsQuantity));
        } else {
            for (std::size_t c = first_; onPage(c); ++c) {
                canvas_.drawText(x, y_ + 1, table_.headings[c]);
                x += widths_[c];
            }
        }
        canvas_.setTransparentText(false);
        gridRow(y_ + 1 + rowHeight_, true, true);
        y_ += 2 * rowHeight_;
    }

    // The rows that fit. A row goes to the next page unless its subtotal
    // line, its own line and (for the last row) the closing subtotal all fit
    // above the bottom; a page takes at least one row whatever its height.
    void drawRows() {
        bool tookRow = false;
        while (row_ < table_.rowCount) {
            const std::vector<std::string> texts = table_.rowTexts(row_);
            int needed = 0;
            if (closesGroup(&texts)) needed += rowHeight_;
            if (!onlySubtotals_) needed += rowHeight_;
            if (row_ + 1 == table_.rowCount && options_.subtotal) needed += rowHeight_;
            if (tookRow && y_ + std::max(needed, rowHeight_) >= page_.bottom) break;
            if (subtotal(&texts)) y_ += rowHeight_;
            if (!onlySubtotals_) {
                int x = page_.left + margin_ / 2;
                for (std::size_t c = first_; onPage(c); ++c) {
                    canvas_.drawText(x, y_ + 1, cellOf(texts, c));
                    x += widths_[c];
                }
                gridRow(y_, false, false);
                y_ += rowHeight_;
            }
            ++row_;
            tookRow = true;
        }
        // The line that closes the table.
        gridRow(y_, false, true);
    }

    // Every page of the final band closes the last group, so that its
    // subtotal stands under the sorted column whichever page holds it.
    void closeLastGroup() {
        if (subtotal(nullptr)) {
            y_ += rowHeight_;
            if (onlySubtotals_) gridRow(y_, false, true);
        }
    }

  private:
    bool onPage(std::size_t c) const { return c >= first_ && c <= last_ && c < widths_.size(); }

    // One row of cells at `at`; the heading row is shaded when asked. Draws
    // nothing without grid lines unless it is a shaded heading row.
    void gridRow(int at, bool heading, bool topLineOnly) {
        if (!options_.gridLines && !(heading && options_.shading)) return;
        std::vector<int> cells;
        if (onlySubtotals_) {
            cells = {groupWidth_, quantityWidth_};
        } else {
            for (std::size_t c = first_; onPage(c); ++c) cells.push_back(widths_[c]);
        }
        int x = page_.left;
        for (int width : cells) {
            if (!topLineOnly) {
                if (heading && options_.shading) canvas_.fillLightGrey(x, at, width, rowHeight_);
                canvas_.drawLine(x, at, x, at + rowHeight_);
            }
            x += width;
        }
        canvas_.drawLine(page_.left, at, x, at);
        if (!topLineOnly) canvas_.drawLine(x, at, x, at + rowHeight_);
    }

    // Whether a row (or the end, without texts) closes a group and so
    // prints a subtotal line.
    bool closesGroup(const std::vector<std::string>* texts) const {
        if (!options_.subtotal) return false;
        if (!texts) return true;
        return row_ != 0 && cellOf(*texts, sorted_) != previous_;
    }

    // The subtotal of the group a row (or the end) closes. Each group's
    // count is its number of rows: its first row is counted when it ends.
    bool subtotal(const std::vector<std::string>* texts) {
        if (!options_.subtotal) return false;
        if (texts && row_ == 0) {
            previous_ = cellOf(*texts, sorted_);
            return false;
        }
        if (texts && cellOf(*texts, sorted_) == previous_) {
            ++groupCount_;
            return false;
        }
        ++groupCount_;
        if (onlySubtotals_) {
            gridRow(y_, false, false);
            const int x = page_.left + margin_ / 2;
            canvas_.drawText(x, y_ + 1, previous_);
            canvas_.drawText(x + groupWidth_, y_ + 1,
                             std::to_string(groupCount_) + " " + loadString(kIdsFound));
            gridRow(y_ + rowHeight_, false, true);
        } else {
            gridRow(y_, false, true);
            if (onPage(sorted_)) {
                int x = page_.left + margin_ / 2;
                for (std::size_t c = first_; c < sorted_; ++c) x += widths_[c];
                canvas_.drawText(x, y_ + 1, loadString(kIdsSubTotal) + " " + std::to_string(groupCount_));
            }
        }
        groupCount_ = 0;
        if (texts) previous_ = cellOf(*texts, sorted_);
        return true;
    }

    PrintCanvas& canvas_;
    const PageRect& page_;
    const PrintTable& table_;
    const PrintOptions& options_;
    const std::vector<int>& widths_;
    int groupWidth_;
    int quantityWidth_;
    std::size_t first_;
    std::size_t last_;
    int margin_;
    int rowHeight_;
    std::size_t sorted_;
    bool onlySubtotals_;
    std::size_t row_;
    int groupCount_;
    std::string previous_;
    int y_;
};

}  // namespace

PrintOptions previewOptions() {
    PrintOptions options;
    options.header = loadString(kIdsPrintHeader);
    options.gridLines = true;
    options.shading = true;
    return options;
}

PrintState::PrintState(PrintTable table, PrintOptions options, std::vector<int> columnWidths,
                       const TextMetrics& metrics)
    : table_(std::move(table)), options_(std::move(options)), widths_(std::move(columnWidths)) {
    options_.header = firstCharacters(options_.header, kMaxPrintHeader);
    widths_.resize(table_.headings.size(), 0);
    if (table_.sortedColumn < 0 || static_cast<std::size_t>(table_.sortedColumn) >= widths_.size())
        table_.sortedColumn = 0;
    groupWidth_ = widths_.empty() ? 0 : widths_[static_cast<std::size_t>(table_.sortedColumn)];
    quantityWidth_ = 2 * metrics.textWidth(loadString(kIdsQuantity));
}

std::size_t PrintState::lastFittingColumn(std::size_t firstColumn, int left, int right) const {
    if (widths_.empty()) return 0;
    long long x = left;
    for (std::size_t c = firstColumn; c < widths_.size(); ++c) {
        x += widths_[c];
        if (x >= right) return c > firstColumn ? c - 1 : firstColumn;
    }
    return widths_.size() - 1;
}

PrintState::PageEnd PrintState::drawPage(PrintCanvas& canvas, const PageRect& page, const PageStart& start) {
    const std::size_t columns = widths_.size();
    const std::size_t first = start.firstColumn;
    const std::size_t last = lastFittingColumn(first, page.left, page.right);
    PageDrawing drawing(canvas, page, {table_, options_, widths_, groupWidth_, quantityWidth_, first, last},
                        start);
    drawing.drawHeader();
    drawing.drawHeadings();
    drawing.drawRows();

    PageEnd end;
    const bool lastBand = options_.onlySubtotals || last + 1 >= columns;
    if (drawing.row() >= table_.rowCount) {
        drawing.closeLastGroup();
        end.last = lastBand;
    }
    if (!end.last) {
        if (!lastBand) {
            // The same rows again with the following columns, counted from
            // where this band started.
            end.next = start;
            end.next.firstColumn = last + 1;
        } else {
            end.next = {drawing.row(), 0, drawing.groupCount(), drawing.previous()};
        }
    }
    return end;
}

const std::vector<PageStart>& PrintState::plan(PrintCanvas& measuring, const PageRect& page, bool preview) {
    pages_.clear();
    // A print stops before its first page when no row remains; a preview
    // always shows one.
    if (!preview && table_.rowCount == 0) return pages_;
    PageStart start;
    for (;;) {
        pages_.push_back(start);
        PageEnd end = drawPage(measuring, page, start);
        if (end.last) break;
        start = std::move(end.next);
    }
    return pages_;
}

void PrintState::printPage(PrintCanvas& canvas, const PageRect& page, std::size_t index) {
    if (index < pages_.size()) drawPage(canvas, page, pages_[index]);
}

}  // namespace osv::tesslor
