#pragma once
// Rows of a report as text for other programs. The cells are texts of audit
// records, which anyone who names a file or a user writes, so the CSV form
// keeps every text inside its own cell and never hands a spreadsheet a
// formula.
#include <span>
#include <string>
#include <string_view>

namespace osv::tesslor {

// One cell of a CSV file: `"`, the text with each `"` doubled, `"`, `,`. A
// text a spreadsheet would take for a formula (beginning with =, +, -, @, TAB
// or CR) gets a leading ' inside the quotes.
void appendCsvCell(std::string& out, std::string_view text);
// Whether a text gets that leading '.
bool csvGuardsFormula(std::string_view text);
// A whole CSV row of cells, ended by CR LF.
void appendCsvRow(std::string& out, std::span<const std::string> cells);
// A clipboard row: the cells joined by TAB, ended by CR LF.
void appendCopyRow(std::string& out, std::span<const std::string> cells);

}  // namespace osv::tesslor
