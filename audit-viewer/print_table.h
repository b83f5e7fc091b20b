#pragma once
// The table a report window prints: its current columns and, in display
// order, every row or only the selected ones.
#include <optional>
#include <vector>

#include "audit-viewer/print_layout.h"

namespace osv::tesslor {

class AuditTableModel;

// `selectedRows` holds display positions (taken in ascending order); without
// it every row is printed. The model must outlive the table.
PrintTable printTableOf(const AuditTableModel& model, int sortedColumn,
                        std::optional<std::vector<int>> selectedRows = std::nullopt);

}  // namespace osv::tesslor
