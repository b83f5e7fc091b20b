#pragma once
// The shared name index of the user and mini databases: what every process
// needs to find a user's record, name, identifier or public key without
// reading the database file. It lives in named shared memory and is never
// changed once its name is published (see CKVXDatabase for how it is
// replaced). Layout, little-endian:
//
// Head, 16 bytes:
//   0 u32 views mapped now (kept for the record; nothing decides on it)
//   4 u32 entry count
//   8 u32 offset of the first entry: 16
//  12 u32 total size of the index (head and entries)
// Entries back to back, one per live record, in slot order:
//   0 u32 entry size: 130 + blob length
//   4 u32 file offset of the record's slot
//   8 char[100] user name, upper case, NUL-padded
// 108 20 bytes user identifier
// 128 u16 blob length
// 130 blob: the user's public key (DER), empty for the mini database
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security-library/kernel/record_layout.h"

struct KVXIndexHead {
    std::uint32_t views = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t firstEntryOffset = 0;
    std::uint32_t totalSize = 0;
};

struct KVXIndexEntryHead {
    std::uint32_t entrySize = 0;
    std::uint32_t recordOffset = 0;
    std::array<std::uint8_t, 100> userName{};
    std::array<std::uint8_t, 20> userId{};
    std::uint16_t blobLength = 0;
};

namespace osv::kvx {

inline constexpr std::array kIndexHeadLayout = {
    layout::field<&KVXIndexHead::views>("views", 0),
    layout::field<&KVXIndexHead::entryCount>("entry count", 4),
    layout::field<&KVXIndexHead::firstEntryOffset>("first entry offset", 8),
    layout::field<&KVXIndexHead::totalSize>("total size", 12),
};
constexpr std::size_t kIndexHeadSize = 16;
static_assert(layout::contiguousSize(kIndexHeadLayout) == kIndexHeadSize);

inline constexpr std::array kIndexEntryLayout = {
    layout::field<&KVXIndexEntryHead::entrySize>("entry size", 0),
    layout::field<&KVXIndexEntryHead::recordOffset>("record offset", 4),
    layout::field<&KVXIndexEntryHead::userName>("user name", 8),
    layout::field<&KVXIndexEntryHead::userId>("user identifier", 108),
    layout::field<&KVXIndexEntryHead::blobLength>("blob length", 128),
};
constexpr std::size_t kIndexEntryHeadSize = 130;
static_assert(layout::contiguousSize(kIndexEntryLayout) == kIndexEntryHeadSize);

// What a record gives its index entry.
struct IndexEntry {
    std::uint32_t recordOffset = 0;
    std::string name;  // upper case, at most 100 bytes
    std::array<std::uint8_t, 20> id{};
    std::vector<std::uint8_t> blob;  // at most 65535 bytes
};

// An entry as read from a mapped index; the views point into the mapping.
struct IndexEntryView {
    std::uint32_t recordOffset = 0;
    std::string_view name;  // up to the first NUL of the 100-byte field
    std::span<const std::uint8_t, 20> id;
    std::span<const std::uint8_t> blob;
};

// Builds the bytes of an index. Each entry takes exactly the room its blob
// needs, so no key is too large for the buffer.
class NameIndexBuilder {
  public:
    NameIndexBuilder();
    void add(const IndexEntry& entry);
    std::uint32_t entryCount() const { return count_; }
    // The finished index; its view field is 1 (the publisher's view).
    std::vector<std::uint8_t> finish();

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t count_ = 0;
};

// The entry count of a mapped index, or 0 when its head does not fit the
// mapping.
std::uint32_t indexEntryCount(std::span<const std::uint8_t> index);

// Calls `visit` for each entry in order until it returns true; returns
// whether one did. An index damaged past some entry (sizes that leave the
// mapping or its stated total) ends the scan there: the entries before it are
// all there is.
bool scanIndex(std::span<const std::uint8_t> index, const std::function<bool(const IndexEntryView&)>& visit);

// The index after one change to the file: the entries of the slots at
// `removed` dropped and `added` (when given) put in its slot order, each
// entry's bytes carried over unchanged. The result equals a build from the
// changed file, without reading a record. Empty when `index` cannot be read
// whole (the caller then builds from the file).
std::optional<std::vector<std::uint8_t>> changedIndex(std::span<const std::uint8_t> index,
                                                      std::span<const std::uint32_t> removed,
                                                      const IndexEntry* added);

// Index mapping names: "KVX%05d.USR" and "KVX%05d.MIN", the stamp 0-99999.
std::string indexMappingName(std::uint32_t stamp, std::string_view suffix);
// The stamp of a mapping name (its five characters from position 3); 0 when
// they are not digits.
std::uint32_t indexStamp(std::string_view name);
// The stamp after `stamp`: 99999 wraps to 0.
constexpr std::uint32_t nextIndexStamp(std::uint32_t stamp) {
    return stamp >= 99999 ? 0 : stamp + 1;
}

}  // namespace osv::kvx
