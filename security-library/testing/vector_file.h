#pragma once
// Test vectors kept as data: a file under the test's data folder, one vector
// a line, its fields separated by tabs (an empty field is an empty text; "-"
// is a field a vector does not have, as the test reads it). Blank lines and
// lines starting with '#' are skipped.
#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace osv::kvx::testing {

using VectorRow = std::vector<std::string>;

// The vectors of `name` (under OSV_TEST_DATA_DIR); a missing file, or a line
// without exactly `fields` fields, throws.
inline std::vector<VectorRow> vectorFile(const std::string& name, std::size_t fields) {
    std::ifstream in(std::string(OSV_TEST_DATA_DIR) + "/" + name);
    if (!in) throw std::runtime_error("missing vector file " + name);
    std::vector<VectorRow> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        VectorRow row;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) row.push_back(field);
        if (line.back() == '\t') row.emplace_back();
        if (row.size() != fields) {
            throw std::runtime_error(name + ":" + std::to_string(number) + ": " + std::to_string(row.size()) +
                                     " fields, expected " + std::to_string(fields));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace osv::kvx::testing
