#pragma once
// The report as text for other programs: the selected rows for the
// clipboard (cells joined by one TAB, each row ended by CR LF) and every row
// as CSV (each cell quoted and followed by a comma, CR LF after each row, no
// heading line). Rows stand in display order, cells in the current column
// order, with the texts the table shows.
#include <span>
#include <string>
#include <string_view>

namespace osv::tesslor {

class AuditTableModel;

// One cell of a CSV file: `"`, the text with each `"` doubled, `"`, `,`. A
// text a spreadsheet would take for a formula (beginning with =, +, -, @, TAB
// or CR) gets a leading ' inside the quotes, so that opening an exported
// report never runs what someone typed as a file or user name.
void appendCsvCell(std::string& out, std::string_view text);
// A whole CSV row of cells, ended by CR LF.
void appendCsvRow(std::string& out, std::span<const std::string> cells);
// A clipboard row: the cells joined by TAB, ended by CR LF.
void appendCopyRow(std::string& out, std::span<const std::string> cells);

// Every row of the report as CSV; empty for a report without rows.
std::string reportCsv(const AuditTableModel& model);
// The rows at the given display positions (taken in display order whatever
// the order given) as clipboard text; empty without rows.
std::string reportCopyText(const AuditTableModel& model, std::span<const int> rows);

}  // namespace osv::tesslor
