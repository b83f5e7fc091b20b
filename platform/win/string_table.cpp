/*
 * Turns a text source into a map from number to unescaped text, all in the constructor, so that a
 * malformed entry throws there and the lookups only read the finished map.
 */
#include "platform/win/string_table.h"

#include <stdexcept>

namespace osv::win {

namespace {

std::string unescape(std::string_view text, std::uint32_t id) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Moves onto the escaped character, which the loop's own increment then passes: two
        // backslashes and an n give one backslash and the letter n, not a newline.
        if (++i == text.size())
            throw std::invalid_argument("string " + std::to_string(id) + ": trailing '\\'");
        switch (text[i]) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                throw std::invalid_argument("string " + std::to_string(id) + ": unknown escape");
        }
    }
    return out;
}

}  // namespace

StringTable::StringTable(std::string_view source) {
    while (!source.empty()) {
        auto end = source.find('\n');
        std::string_view line = source.substr(0, end);
        // npos + 1 would wrap to 0 and yield the same source again, so a last line without a
        // newline needs the empty view to end the loop.
        source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        auto tab = line.find('\t');
        // Only the first tab separates; later ones stay in the text, which may be empty.
        if (tab == std::string_view::npos || tab == 0)
            throw std::invalid_argument("string table line without number and tab: " + std::string(line));
        std::uint32_t id = 0;
        for (char c : line.substr(0, tab)) {
            if (c < '0' || c > '9') throw std::invalid_argument("bad string number: " + std::string(line));
            id = id * 10 + static_cast<std::uint32_t>(c - '0');
        }
        // Duplicates are found by value, so 7 and 007 collide.
        if (!entries_.emplace(id, unescape(line.substr(tab + 1), id)).second)
            throw std::invalid_argument("string " + std::to_string(id) + " defined twice");
    }
}

std::optional<std::string> StringTable::find(std::uint32_t id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::string StringTable::load(std::uint32_t id) const {
    return find(id).value_or(std::string{});
}

}  // namespace osv::win
