#pragma once
// The defragmenter's settings file "qm.ini" in the security library's root
// folder, as far as the agent reads and writes it: the second of its three
// file-name tables lists the files the defragmenter must leave in place, and
// the agent makes sure the files the boot lock reads from fixed places are
// there. Everything else in the record is copied as it was read.
//
// Record (little-endian, no padding):
//   offset        size          field
//   0             20            product name, zero-padded
//   20            2             version: 900 or 1000
//   22            3908 / 3912   version-specific settings (by version)
//   22+B          1             drive letter
//   23+B          3 x 7681      file-name tables
//   23+B+23043    2             16-bit sum of every byte before it
// File-name table: 10 name slots of 512 bytes, then 10 expanded-name slots of
// 256 bytes (the name expanded to one plain name, NameUnWildcard), then a
// count byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace osv::korvid {

inline constexpr std::size_t kDefragProductNameSize = 20;
inline constexpr std::size_t kDefragNameSlots = 10;
inline constexpr std::size_t kDefragNameSlotSize = 512;
inline constexpr std::size_t kDefragExpansionSlotSize = 256;
inline constexpr std::size_t kDefragExpansionsOffset = kDefragNameSlots * kDefragNameSlotSize;  // 5120
inline constexpr std::size_t kDefragCountOffset =
    kDefragExpansionsOffset + kDefragNameSlots * kDefragExpansionSlotSize;  // 7680
inline constexpr std::size_t kDefragTableSize = kDefragCountOffset + 1;     // 7681
inline constexpr std::uint16_t kDefragVersion900 = 900;
inline constexpr std::uint16_t kDefragVersion1000 = 1000;

// The version-specific block's size: 3908 for 900, 3912 for 1000, 0 for any
// other version (not readable).
std::size_t defragBlockSize(std::uint16_t version);
// The whole record's size with its sum: 26,976 for 900, 26,980 for 1000.
std::size_t defragRecordSize(std::uint16_t version);

using DefragTable = std::array<std::uint8_t, kDefragTableSize>;

struct DefragRecord {
    std::array<std::uint8_t, kDefragProductNameSize> productName{};
    std::uint16_t version = kDefragVersion900;
    std::vector<std::uint8_t> block;  // defragBlockSize(version) bytes
    std::uint8_t driveLetter = 0;
    std::array<DefragTable, 3> tables{};
};

// The names the agent keeps in the second table, in this order.
inline constexpr std::array<const char*, 3> kDefragExcludedNames = {"hvmini.osv", "__bootlk.*", "~!bootlk.*"};

// Reads fields 1 to 7 from the start of the bytes (the sum and anything
// after it are not looked at); nothing for an unknown version or too few
// bytes.
std::optional<DefragRecord> readDefragRecord(std::span<const std::uint8_t> bytes);
// The record as written: fields 1 to 7 and their 16-bit sum.
std::vector<std::uint8_t> writeDefragRecord(const DefragRecord& record);
// The record the agent starts when there is none to read: product name
// "Tavisk Kadronel", version 900, a zero block, the given drive letter, empty
// tables.
DefragRecord freshDefragRecord(std::uint8_t driveLetter);

// Puts the three names into the second table, each unless one of its first
// `count` slots already holds it (compared over at most 511 bytes, case
// kept). A name goes to the first free slot while there is one; in a full
// table it takes slot 9, 8 or 7 (the first, second or third name), or the
// next lower slot when that one holds another of the three names, so that
// no name ever pushes out another. A count byte above 10 counts as 10.
// True when a name was added.
bool addDefragExclusions(DefragRecord& record);

// The settings file's path: the library's "Root" folder (with a '/' added
// when missing; the boot drive's root when there is no "Root"), then
// "qm.ini". Empty when the path would not fit.
std::string defragSettingsPath();

// Reads the settings file (a missing or unreadable one counts as none),
// adds the names and, when one was added, writes the file whole through a
// temporary that replaces it in one step, marked hidden. 1 when nothing
// needed writing or the write succeeded; 0 when it could not be written.
int UpdateDefragExclusions();

}  // namespace osv::korvid
