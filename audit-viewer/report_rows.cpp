/*
 * Appends cells to the caller's string as CSV or clipboard text; the row functions add the line
 * end, and what the string already holds is kept.
 */
#include "audit-viewer/report_rows.h"

namespace osv::tesslor {

bool csvGuardsFormula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return true;
        default:
            return false;
    }
}

void appendCsvCell(std::string& out, std::string_view text) {
    out += '"';
    if (csvGuardsFormula(text)) out += '\'';
    // The text =A"1 comes out as "'=A""1", with the trailing comma that the last cell of a row
    // gets too.
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += "\",";
}

void appendCsvRow(std::string& out, std::span<const std::string> cells) {
    for (const std::string& cell : cells) appendCsvCell(out, cell);
    out += "\r\n";
}

void appendCopyRow(std::string& out, std::span<const std::string> cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += '\t';
        out += cells[i];
    }
    out += "\r\n";
}

}  // namespace osv::tesslor
