#pragma once
// The database file format shared by the five databases.
//
// A file is a 26-byte header, the class's fixed block, and record slots back
// to back from the first-record offset. A slot is a 28-byte prefix, the
// record's data, the signature block and free slack up to the slot's
// allocated size; the next slot begins that many bytes further on. The signed
// part of a record is the 16 bytes from slot offset 12 and the data. All
// integers are little-endian.
//
// Files can be damaged or written by someone else, so nothing in a slot is
// believed before checkSlot has passed it: every size the reader goes on
// stays inside the slot and inside the 8192 bytes a record may take.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "security-library/kernel/record_layout.h"

namespace osv::kvx {

constexpr std::size_t kRecordLimit = 8192;  // a record never takes more; every read is one buffer
constexpr std::uint16_t kDatabaseMark = 3000;
constexpr std::uint16_t kDatabaseVersionMajor = 1;
constexpr std::uint16_t kDatabaseVersionMinor = 7;
constexpr std::uint32_t kRecordDataOffset = 16;  // counted from slot offset 12
constexpr std::size_t kSignedPartOffset = 12;
constexpr std::size_t kSignedPartHead = 16;                        // the signed prefix bytes before the data
constexpr std::size_t kSignatureBlockHead = 222;                   // the signature block before the signature
constexpr std::size_t kRecordOverhead = 28 + kSignatureBlockHead;  // 250
// The most data a record can carry (no room would be left for a signature).
constexpr std::size_t kMaxRecordData = kRecordLimit - kRecordOverhead;
constexpr std::uint16_t kLiveFlag = 1;
constexpr std::uint16_t kDeletedFlag = 0;

// Record type codes, one per database.
enum DatabaseType : std::uint16_t {
    kUserRecordType = 3001,
    kMiniRecordType = 3002,
    kConfigRecordType = 3003,
    kHistoryRecordType = 3004,
    kDeleteListRecordType = 3005,
};

}  // namespace osv::kvx

// The file header, at offset 0.
struct KVXDBHeader {
    std::uint32_t headerBlockSize = 0;  // 26 + fixed-block size
    std::uint16_t mark = 0;             // 3000
    std::uint16_t versionMajor = 0;     // 1
    std::uint16_t versionMinor = 0;     // 7
    std::uint32_t slotCount = 0;        // live and deleted
    std::uint32_t reserved = 0;         // written 0, never read
    std::uint32_t firstRecordOffset = 0;
    std::uint32_t fixedBlockOffset = 0;  // 26
};

// The 28-byte prefix of every slot.
struct KVXDBRecordPrefix {
    std::uint32_t allocatedSize = 0;  // bytes the slot occupies
    std::uint32_t usedSize = 0;       // 12 + signed length + 222 + signature length
    std::uint32_t position = 0;       // in memory: the slot a replace overwrites; ignored on disk
    std::uint16_t type = 0;
    std::uint16_t versionMajor = 0;
    std::uint16_t versionMinor = 0;
    std::uint32_t dataOffset = 0;    // 16
    std::uint32_t signedLength = 0;  // 16 + data length
    std::uint16_t liveFlag = 0;      // 1 live, 0 deleted
};

// The signature block after the signed part; the signature follows it.
struct KVXDBSignatureBlock {
    std::array<std::uint8_t, 100> signerName{};  // upper case, NUL-padded
    std::array<std::uint8_t, 20> signerId{};
    std::array<std::uint8_t, 100> signerDescription{};
    std::uint16_t signatureLength = 0;
};

namespace osv::kvx {

using layout::field;

inline constexpr std::array kHeaderLayout = {
    field<&KVXDBHeader::headerBlockSize>("header block size", 0),
    field<&KVXDBHeader::mark>("mark", 4),
    field<&KVXDBHeader::versionMajor>("version major", 6),
    field<&KVXDBHeader::versionMinor>("version minor", 8),
    field<&KVXDBHeader::slotCount>("slot count", 10),
    field<&KVXDBHeader::reserved>("reserved", 14),
    field<&KVXDBHeader::firstRecordOffset>("first-record offset", 18),
    field<&KVXDBHeader::fixedBlockOffset>("fixed-block offset", 22),
};
constexpr std::size_t kHeaderSize = 26;
static_assert(layout::contiguousSize(kHeaderLayout) == kHeaderSize);

inline constexpr std::array kPrefixLayout = {
    field<&KVXDBRecordPrefix::allocatedSize>("allocated size", 0),
    field<&KVXDBRecordPrefix::usedSize>("used size", 4),
    field<&KVXDBRecordPrefix::position>("position", 8),
    field<&KVXDBRecordPrefix::type>("type", 12),
    field<&KVXDBRecordPrefix::versionMajor>("version major", 14),
    field<&KVXDBRecordPrefix::versionMinor>("version minor", 16),
    field<&KVXDBRecordPrefix::dataOffset>("data offset", 18),
    field<&KVXDBRecordPrefix::signedLength>("signed length", 22),
    field<&KVXDBRecordPrefix::liveFlag>("live flag", 26),
};
constexpr std::size_t kPrefixSize = 28;
static_assert(layout::contiguousSize(kPrefixLayout) == kPrefixSize);
static_assert(kPrefixSize == kSignedPartOffset + kSignedPartHead);
constexpr std::size_t kLiveFlagOffset = 26;
constexpr std::size_t kPositionOffset = 8;

inline constexpr std::array kSignatureBlockLayout = {
    field<&KVXDBSignatureBlock::signerName>("signer name", 0),
    field<&KVXDBSignatureBlock::signerId>("signer identifier", 100),
    field<&KVXDBSignatureBlock::signerDescription>("signer description", 120),
    field<&KVXDBSignatureBlock::signatureLength>("signature length", 220),
};
static_assert(layout::contiguousSize(kSignatureBlockLayout) == kSignatureBlockHead);

inline KVXDBHeader decodeHeader(const std::uint8_t* in) {
    return layout::decode(kHeaderLayout, in);
}
inline void encodeHeader(const KVXDBHeader& h, std::uint8_t* out) {
    layout::encode(kHeaderLayout, h, out);
}
inline KVXDBRecordPrefix decodePrefix(const std::uint8_t* in) {
    return layout::decode(kPrefixLayout, in);
}
inline void encodePrefix(const KVXDBRecordPrefix& p, std::uint8_t* out) {
    layout::encode(kPrefixLayout, p, out);
}
inline KVXDBSignatureBlock decodeSignatureBlock(const std::uint8_t* in) {
    return layout::decode(kSignatureBlockLayout, in);
}
inline void encodeSignatureBlock(const KVXDBSignatureBlock& b, std::uint8_t* out) {
    layout::encode(kSignatureBlockLayout, b, out);
}

// A new file's header for a class with the given fixed-block size.
KVXDBHeader newHeader(std::uint32_t fixedBlockSize);

// Refuses (BadArea, 7) a header that the slot walk could not trust: mark
// other than 3000, a header block or first-record offset other than 26 plus
// the class's fixed block, or a fixed block elsewhere than at 26. The version
// is not checked: older files open and convert record by record.
void checkHeader(const KVXDBHeader& header, std::uint32_t fixedBlockSize);

// What a walk needs to pass a slot: its allocated size in [28, 8192]. A
// deleted slot is looked at no further. BadArea (7) otherwise.
void checkSlotAllocation(const KVXDBRecordPrefix& prefix);

// The sizes of a record: allocated and used size in [28, 8192], used no
// larger than allocated. BadArea (7) otherwise.
void checkSlotSizes(const KVXDBRecordPrefix& prefix);

// What the prefix of a live slot promises: the sizes above, data at offset
// 16, and the signed part and signature block head inside the used size.
// BadArea (7) otherwise.
void checkSlotPrefix(const KVXDBRecordPrefix& prefix);

// The whole structure of a live slot whose first `available` bytes were read:
// its prefix as above and the slot inside what was read. BadArea (7)
// otherwise. After it, the data and the signature block head are safe to
// read.
void checkSlot(std::span<const std::uint8_t> slot);

// The signature inside the used size, given a slot that passed checkSlot.
// BadSignature (16) otherwise.
void checkSignatureLength(std::span<const std::uint8_t> slot);

// Views into a checked slot.
inline std::size_t dataLength(const KVXDBRecordPrefix& p) {
    return p.signedLength - kSignedPartHead;
}
inline std::size_t signatureBlockOffset(const KVXDBRecordPrefix& p) {
    return kSignedPartOffset + p.signedLength;
}

}  // namespace osv::kvx
