/*
 * Turns one scan of a mapped name index into two hash maps, so that later lookups need no scan.
 * Both maps hold positions in one entry vector, and the entries, like the name keys, point into
 * the mapping itself. A pointer from a lookup is therefore good only until the next build or
 * clear, and only while the mapping stays in place.
 */
#include "security-library/kernel/name_index_table.h"

#include <algorithm>
#include <cstring>

namespace osv::kvx {

std::size_t NameIndexTable::IdHash::operator()(const std::array<std::uint8_t, 20>& id) const noexcept {
    // Identifiers are random: their first bytes spread well enough.
    std::uint64_t h = 0;
    std::memcpy(&h, id.data(), sizeof h);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

void NameIndexTable::clear() {
    built_ = false;
    entries_.clear();
    names_.clear();
    ids_.clear();
}

void NameIndexTable::build(std::span<const std::uint8_t> index) {
    clear();
    const std::uint32_t count = indexEntryCount(index);
    // The count comes from shared memory: never reserve more than the
    // mapping could hold.
    const std::size_t most = std::min<std::size_t>(count, index.size() / kIndexEntryHeadSize);
    entries_.reserve(most);
    names_.reserve(most);
    ids_.reserve(most);
    scanIndex(index, [&](const IndexEntryView& e) {
        const std::size_t at = entries_.size();
        entries_.push_back(e);
        // An existing key is left alone: with one name at positions 2 and 7, the map keeps 2. The
        // identifier map below does the same.
        names_.try_emplace(e.name, at);
        std::array<std::uint8_t, 20> id;
        std::copy(e.id.begin(), e.id.end(), id.begin());
        ids_.try_emplace(id, at);
        return false;
    });
    built_ = true;
}

const IndexEntryView* NameIndexTable::byName(std::string_view name) const {
    const auto it = names_.find(name);
    return it == names_.end() ? nullptr : &entries_[it->second];
}

const IndexEntryView* NameIndexTable::byId(const std::uint8_t* id) const {
    std::array<std::uint8_t, 20> key;
    std::copy_n(id, key.size(), key.begin());
    const auto it = ids_.find(key);
    return it == ids_.end() ? nullptr : &entries_[it->second];
}

}  // namespace osv::kvx
