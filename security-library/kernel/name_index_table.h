#pragma once
// A per-process lookup table over one mapped name index: name and identifier
// to entry, so a lookup costs the same with ten users or ten thousand. The
// first entry of a name or identifier is kept, as a scan in slot order would
// find it. The table holds views into the mapping it was built from: it is
// rebuilt whenever the mapping in use changes and must not outlive it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "security-library/kernel/name_index.h"

namespace osv::kvx {

class NameIndexTable {
  public:
    // Builds the table over `index` (entries the scan can read; a damaged
    // tail is left out, as every scan leaves it out).
    void build(std::span<const std::uint8_t> index);
    void clear();
    bool built() const { return built_; }

    const IndexEntryView* byName(std::string_view name) const;
    const IndexEntryView* byId(const std::uint8_t* id) const;

  private:
    struct IdHash {
        std::size_t operator()(const std::array<std::uint8_t, 20>& id) const noexcept;
    };

    bool built_ = false;
    std::vector<IndexEntryView> entries_;
    std::unordered_map<std::string_view, std::size_t> names_;
    std::unordered_map<std::array<std::uint8_t, 20>, std::size_t, IdHash> ids_;
};

}  // namespace osv::kvx
