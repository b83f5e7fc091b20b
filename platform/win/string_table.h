#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// A module's texts, loaded by number. The source is the module's ".strings"
// file: one entry a line, "<number><TAB><text>", where the text may use the
// escapes \n, \t and \\. Blank lines and lines starting with '#' are skipped.
class OSV_WIN_API StringTable {
  public:
    explicit StringTable(std::string_view source);

    std::optional<std::string> find(std::uint32_t id) const;
    // The text, or an empty string when the table has no such entry.
    std::string load(std::uint32_t id) const;
    bool contains(std::uint32_t id) const { return entries_.count(id) != 0; }
    std::size_t size() const { return entries_.size(); }

  private:
    std::map<std::uint32_t, std::string> entries_;
};

}  // namespace osv::win
