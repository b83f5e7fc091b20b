/*
 * Builds the table that a printout reads. Headings and row count are settled at once, while cell
 * texts are fetched later, row by row, through a callback that queries the model. The callback
 * maps a print index to a display position, by way of the selection if there is one, and that
 * position to a record.
 */
#include "audit-viewer/print_table.h"

#include <algorithm>
#include <memory>

#include "audit-viewer/audit_table_model.h"
#include "audit-viewer/cell_text.h"
#include "audit-viewer/viewer_strings.h"

namespace osv::tesslor {

PrintTable printTableOf(const AuditTableModel& model, int sortedColumn,
                        std::optional<std::vector<int>> selectedRows) {
    PrintTable table;
    for (std::uint32_t id : model.columnIds()) table.headings.push_back(loadString(id));
    table.sortedColumn = sortedColumn;
    // Stays null when every row prints; the callback then uses the index itself as the position.
    std::shared_ptr<const std::vector<int>> rows;
    if (selectedRows) {
        std::vector<int> positions = std::move(*selectedRows);
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        // With 4 rows, a selection of {5, 2, 5, -1} ends as {2}, so rowCount is 1.
        std::erase_if(positions, [&](int r) { return r < 0 || r >= model.rowCount(); });
        rows = std::make_shared<const std::vector<int>>(std::move(positions));
        table.rowCount = rows->size();
    } else {
        table.rowCount = static_cast<std::size_t>(model.rowCount());
    }
    table.rowTexts = [&model, rows](std::size_t index) {
        const int position = rows ? (*rows)[index] : static_cast<int>(index);
        std::vector<std::string> cells;
        const HV_AUDITINFO* record = model.document().GetRecord(model.rowKey(position));
        cells.reserve(model.columnIds().size());
        for (std::uint32_t id : model.columnIds())
            cells.push_back(record ? cellText(*record, id) : std::string());
        return cells;
    };
    return table;
}

}  // namespace osv::tesslor
