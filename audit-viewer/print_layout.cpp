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
    const int margin = 3 * canvas.averageCharWidth();
    const int rowHeight = canvas.lineHeight() + 2;
    const std::size_t columns = widths_.size();
    const std::size_t sorted = static_cast<std::size_t>(table_.sortedColumn);
    const bool onlySubtotals = options_.onlySubtotals;

    std::size_t row = start.firstRow;
    int groupCount = start.groupCount;
    std::string previous = start.previousValue;
    int y = page.top;

    // Header, centred, on every page (also when empty).
    const int headerWidth = canvas.textWidth(options_.header);
    canvas.drawText(page.left + (page.right - page.left) / 2 - headerWidth / 2, y, options_.header);
    y += 2 * rowHeight;

    const std::size_t first = start.firstColumn;
    const std::size_t last = lastFittingColumn(first, page.left, page.right);
    const auto onPage = [&](std::size_t c) { return c >= first && c <= last && c < columns; };

    // One row of cells at `at`; the heading row is shaded when asked. Draws
    // nothing without grid lines unless it is a shaded heading row.
    const auto gridRow = [&](int at, bool heading, bool topLineOnly) {
        if (!options_.gridLines && !(heading && options_.shading)) return;
        std::vector<int> cells;
        if (onlySubtotals) {
            cells = {groupWidth_, quantityWidth_};
        } else {
            for (std::size_t c = first; onPage(c); ++c) cells.push_back(widths_[c]);
        }
        int x = page.left;
        for (int width : cells) {
            if (!topLineOnly) {
                if (heading && options_.shading) canvas.fillLightGrey(x, at, width, rowHeight);
                canvas.drawLine(x, at, x, at + rowHeight);
            }
            x += width;
        }
        canvas.drawLine(page.left, at, x, at);
        if (!topLineOnly) canvas.drawLine(x, at, x, at + rowHeight);
    };

    // Whether a row (or the end, without texts) closes a group and so
    // prints a subtotal line.
    const auto closesGroup = [&](const std::vector<std::string>* texts) {
        if (!options_.subtotal) return false;
        if (!texts) return true;
        return row != 0 && cellOf(*texts, sorted) != previous;
    };

    // The subtotal of the group a row (or the end) closes. Each group's
    // count is its number of rows: its first row is counted when it ends.
    const auto subtotal = [&](const std::vector<std::string>* texts) {
        if (!options_.subtotal) return false;
        if (texts && row == 0) {
            previous = cellOf(*texts, sorted);
            return false;
        }
        if (texts && cellOf(*texts, sorted) == previous) {
            ++groupCount;
            return false;
        }
        ++groupCount;
        if (onlySubtotals) {
            gridRow(y, false, false);
            const int x = page.left + margin / 2;
            canvas.drawText(x, y + 1, previous);
            canvas.drawText(x + groupWidth_, y + 1, std::to_string(groupCount) + " " + loadString(kIdsFound));
            gridRow(y + rowHeight, false, true);
        } else {
            gridRow(y, false, true);
            if (onPage(sorted)) {
                int x = page.left + margin / 2;
                for (std::size_t c = first; c < sorted; ++c) x += widths_[c];
                canvas.drawText(x, y + 1, loadString(kIdsSubTotal) + " " + std::to_string(groupCount));
            }
        }
        groupCount = 0;
        if (texts) previous = cellOf(*texts, sorted);
        return true;
    };

    // Headings.
    gridRow(y, true, false);
    if (options_.shading) canvas.setTransparentText(true);
    {
        int x = page.left + margin / 2;
        if (onlySubtotals) {
            canvas.drawText(x, y + 1, cellOf(table_.headings, sorted));
            canvas.drawText(x + groupWidth_, y + 1, loadString(kIdsQuantity));
        } else {
            for (std::size_t c = first; onPage(c); ++c) {
                canvas.drawText(x, y + 1, table_.headings[c]);
                x += widths_[c];
            }
        }
    }
    canvas.setTransparentText(false);
    gridRow(y + 1 + rowHeight, true, true);
    y += 2 * rowHeight;

    // The rows that fit. A row goes to the next page unless its subtotal
    // line, its own line and (for the last row) the closing subtotal all fit
    // above the bottom; a page takes at least one row whatever its height.
    bool tookRow = false;
    while (row < table_.rowCount) {
        const std::vector<std::string> texts = table_.rowTexts(row);
        int needed = 0;
        if (closesGroup(&texts)) needed += rowHeight;
        if (!onlySubtotals) needed += rowHeight;
        if (row + 1 == table_.rowCount && options_.subtotal) needed += rowHeight;
        if (tookRow && y + std::max(needed, rowHeight) >= page.bottom) break;
        if (subtotal(&texts)) y += rowHeight;
        if (!onlySubtotals) {
            int x = page.left + margin / 2;
            for (std::size_t c = first; onPage(c); ++c) {
                canvas.drawText(x, y + 1, cellOf(texts, c));
                x += widths_[c];
            }
            gridRow(y, false, false);
            y += rowHeight;
        }
        ++row;
        tookRow = true;
    }

    // The line that closes the table.
    gridRow(y, false, true);

    PageEnd end;
    const bool lastBand = onlySubtotals || last + 1 >= columns;
    if (row >= table_.rowCount) {
        // Every page of the final band closes the last group, so that its
        // subtotal stands under the sorted column whichever page holds it.
        if (subtotal(nullptr)) {
            y += rowHeight;
            if (onlySubtotals) gridRow(y, false, true);
        }
        end.last = lastBand;
    }
    if (!end.last) {
        if (!lastBand) {
            // The same rows again with the following columns, counted from
            // where this band started.
            end.next = start;
            end.next.firstColumn = last + 1;
        } else {
            end.next = {row, 0, groupCount, previous};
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
