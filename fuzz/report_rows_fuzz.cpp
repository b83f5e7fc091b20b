// Report rows written as CSV from texts anyone can put into the audit log
// (file and user names): the input is the cells of one row, separated by NUL
// bytes (a record's texts never hold one). A strict reader of quoted cells
// gets back exactly those cells, each in its own cell, with only the leading
// ' of a text a spreadsheet would take for a formula added; the row ends with
// CR LF and nothing follows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit-viewer/report_rows.h"
#include "fuzz/fuzz_support.h"

using namespace osv::tesslor;

namespace {

// Reads `"text",` cells with "" for a quote up to the CR LF that ends the
// row; nullopt when the text is not of that form.
std::optional<std::vector<std::string>> readRow(std::string_view csv) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    while (at < csv.size() && csv[at] == '"') {
        ++at;
        std::string cell;
        for (;;) {
            if (at >= csv.size()) return std::nullopt;
            if (csv[at] == '"') {
                if (at + 1 < csv.size() && csv[at + 1] == '"') {
                    cell += '"';
                    at += 2;
                    continue;
                }
                ++at;
                break;
            }
            cell += csv[at++];
        }
        if (at >= csv.size() || csv[at] != ',') return std::nullopt;
        ++at;
        cells.push_back(std::move(cell));
    }
    if (csv.substr(at) != "\r\n") return std::nullopt;
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> cells;
    if (size > 0) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = input.find('\0', start);
            cells.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    std::string csv;
    appendCsvRow(csv, cells);
    const std::optional<std::vector<std::string>> read = readRow(csv);
    OSV_FUZZ_CHECK(read.has_value());
    OSV_FUZZ_CHECK(read->size() == cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string& got = (*read)[i];
        if (csvGuardsFormula(cells[i])) {
            OSV_FUZZ_CHECK(!got.empty() && got.front() == '\'' && got.substr(1) == cells[i]);
        } else {
            OSV_FUZZ_CHECK(got == cells[i]);
        }
        // No cell read back begins as a formula.
        OSV_FUZZ_CHECK(!csvGuardsFormula(got));
    }

    // The clipboard row is the cells joined by TAB, ended by CR LF.
    std::string copy;
    appendCopyRow(copy, cells);
    std::string joined;
    for (std::size_t i = 0; i < cells.size(); ++i) joined += (i ? "\t" : "") + cells[i];
    OSV_FUZZ_CHECK(copy == joined + "\r\n");
    return 0;
}
