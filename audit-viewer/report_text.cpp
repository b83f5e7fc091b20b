/*
 * Turns model rows into text by collecting each row's cells and passing them to the row
 * formatters. The CSV takes all positions in turn, the clipboard text a cleaned copy of the
 * positions given.
 */
#include "audit-viewer/report_text.h"

#include <algorithm>
#include <vector>

#include "audit-viewer/audit_table_model.h"
#include "audit-viewer/cell_text.h"
#include "audit-viewer/report_rows.h"

namespace osv::tesslor {

namespace {

// The texts of the row at a display position, in column order.
std::vector<std::string> rowCells(const AuditTableModel& model, int row) {
    std::vector<std::string> cells;
    const HV_AUDITINFO* record = model.document().GetRecord(model.rowKey(row));
    cells.reserve(model.columnIds().size());
    // Without a record the row still gets one empty text per column, so its cells stay aligned
    // with the others.
    for (std::uint32_t id : model.columnIds())
        cells.push_back(record ? cellText(*record, id) : std::string());
    return cells;
}

}  // namespace

std::string reportCsv(const AuditTableModel& model) {
    std::string out;
    const int rows = model.rowCount();
    for (int row = 0; row < rows; ++row) appendCsvRow(out, rowCells(model, row));
    return out;
}

std::string reportCopyText(const AuditTableModel& model, std::span<const int> rows) {
    std::vector<int> ordered(rows.begin(), rows.end());
    // Sorting must come first, since std::unique drops only neighbouring duplicates: {3, 1, 3}
    // becomes {1, 3}.
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    std::string out;
    for (int row : ordered)
        if (row >= 0 && row < model.rowCount()) appendCopyRow(out, rowCells(model, row));
    return out;
}

}  // namespace osv::tesslor
