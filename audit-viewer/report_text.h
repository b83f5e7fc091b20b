#pragma once
// The report as text for other programs: the selected rows for the
// clipboard (cells joined by one TAB, each row ended by CR LF) and every row
// as CSV (each cell quoted and followed by a comma, CR LF after each row, no
// heading line). Rows stand in display order, cells in the current column
// order, with the texts the table shows.
#include <span>
#include <string>
#include <string_view>

#include "audit-viewer/report_rows.h"

namespace osv::tesslor {

class AuditTableModel;

// Every row of the report as CSV; empty for a report without rows.
std::string reportCsv(const AuditTableModel& model);
// The rows at the given display positions (taken in display order whatever
// the order given) as clipboard text; empty without rows.
std::string reportCopyText(const AuditTableModel& model, std::span<const int> rows);

}  // namespace osv::tesslor
