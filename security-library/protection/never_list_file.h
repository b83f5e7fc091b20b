#pragma once
// NEVERENC.DAT and NEVERDEC.DAT, the two never lists of the product
// directory: a 12-byte header, then one 263-byte record per entry. Each
// piece (the header, every record) is enciphered on its own with the list
// cipher (never_list_cipher.h) under the list key (never_list_key.h).
//
//   header  offset size
//     tag       0   10  "TOSVHDRSG", zero terminated
//     count    10    2  u16 number of records
//   record
//     checksum  0    2  u16 checksum of the name field
//     name      2  261  a file pattern (NEVERENC) or program name (NEVERDEC),
//                       zero terminated and zero padded
//
// What survives a crash: the control center rewrites the files whole
// (writeNeverListFile), through the platform's crash-safe replace, so a
// reader finds the old list or the new one and never a torn mix; writers
// take turns on an advisory lock beside the file. The library only reads
// them, and creates a missing one. A creation writes the complete
// empty list under a temporary name beside it, syncs it and links it in
// only when the name is still free, so no reader ever finds a half-made
// file and of two processes creating at once one wins and the other reads
// its file. A reader takes the records the header counts and ignores
// whatever follows them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security-library/kernel/record_layout.h"

namespace osv::kvx {

inline constexpr std::string_view kNeverEncryptFileName = "NEVERENC.DAT";
inline constexpr std::string_view kNeverDecryptFileName = "NEVERDEC.DAT";
inline constexpr std::string_view kNeverListTag = "TOSVHDRSG";
inline constexpr std::size_t kNeverListTagSize = 10;
inline constexpr std::size_t kNeverListNameSize = 261;
// The programs of NEVERDEC.DAT that are read; the rest are not.
inline constexpr std::size_t kNeverDecryptEntries = 10;

struct NeverListHeader {
    std::array<std::uint8_t, kNeverListTagSize> tag{};
    std::uint16_t count = 0;
};

struct NeverListRecord {
    std::uint16_t checksum = 0;
    std::array<std::uint8_t, kNeverListNameSize> name{};
};

inline constexpr std::array<layout::Field<NeverListHeader>, 2> kNeverListHeaderLayout{{
    layout::field<&NeverListHeader::tag>("tag", 0),
    layout::field<&NeverListHeader::count>("count", 10),
}};
inline constexpr std::array<layout::Field<NeverListRecord>, 2> kNeverListRecordLayout{{
    layout::field<&NeverListRecord::checksum>("checksum", 0),
    layout::field<&NeverListRecord::name>("name", 2),
}};
inline constexpr std::size_t kNeverListHeaderSize = layout::contiguousSize(kNeverListHeaderLayout);
inline constexpr std::size_t kNeverListRecordSize = layout::contiguousSize(kNeverListRecordLayout);
static_assert(kNeverListHeaderSize == 12);
static_assert(kNeverListRecordSize == 263);

// Gives up to n bytes into the buffer and says how many; fewer than asked
// only at the end of the input. Throws when the input cannot be read.
using NeverListSource = std::function<std::size_t(std::uint8_t* buffer, std::size_t n)>;

struct NeverListContents {
    // The header had the tag and every counted record (up to the cap) was
    // there. When false, `names` holds the good entries read before the
    // input ended or the tag was found wrong.
    bool complete = false;
    // The names of the records whose checksum matched, in file order.
    std::vector<std::string> names;
    // Records read whose checksum did not match, or whose name field had no
    // terminating zero: skipped, but counted.
    std::size_t skipped = 0;
};

// Reads a list: the header, then the counted records, at most `cap` of them.
NeverListContents readNeverList(const NeverListSource& source, std::span<const std::uint8_t> key,
                                std::size_t cap = SIZE_MAX);
// The same from bytes in memory.
NeverListContents readNeverList(std::span<const std::uint8_t> file, std::span<const std::uint8_t> key,
                                std::size_t cap = SIZE_MAX);

// The bytes of a list holding the names, enciphered. Throws
// std::invalid_argument for a name that does not fit its field (260 bytes,
// no zero byte) or more than 65535 names.
std::vector<std::uint8_t> encodeNeverList(const std::vector<std::string>& names,
                                          std::span<const std::uint8_t> key);

// Reads the list file at `path` (see readNeverList); throws
// win::FileException when it cannot be opened or read.
NeverListContents readNeverListFile(const std::string& path, std::span<const std::uint8_t> key,
                                    std::size_t cap = SIZE_MAX);

// Creates the file at `path` holding an empty list, unless a file of that
// name exists: true when this call created it. Throws win::FileException
// when it can do neither.
bool createEmptyNeverListFile(const std::string& path, std::span<const std::uint8_t> key);

// Puts a list holding exactly `names` at `path`, creating the file when it is
// missing: encoded as encodeNeverList does, replaced whole while holding the
// lock file ".<name>.lock" beside it (writers wait for each other). Throws
// std::invalid_argument as encodeNeverList does (nothing written) and
// win::FileException when the folder cannot take the file; the old list then
// stays as it was.
void writeNeverListFile(const std::string& path, const std::vector<std::string>& names,
                        std::span<const std::uint8_t> key);

}  // namespace osv::kvx
