/*
 * Builds an exported user record in memory from a handful of chosen values, with all its sizes
 * worked out so that they agree. The lengths of the two keys and of the signature decide how long
 * the record is, and the size fields are stored from the same sums. The named offsets let a test
 * take such a record and spoil a single field of it.
 */
#pragma once
// Exported user records made byte by byte, for the import tests and the
// fuzz seeds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"

namespace osv::mirka::testing {

// The defaults describe a record that passes the checks, so a test names only the field it wants
// different.
struct RecordToMake {
    std::string name = "BOB";
    std::uint8_t idByte = 1;
    std::uint16_t keySize = 512;
    std::uint16_t publicKeyLength = 74;
    // 0 makes a record without a private key: the area disappears and the flag word at body offset
    // 318 becomes 0.
    std::uint16_t privateKeyLength = 300;
    std::uint16_t extendedWord = 0;
    std::uint16_t type = 3001;
    std::uint16_t versionMajor = 1;
    std::uint16_t versionMinor = 7;
    std::uint16_t signatureLength = 64;
};

// Offsets of the slot's prefix and body.
inline constexpr std::size_t kUsedAt = 4;
inline constexpr std::size_t kTypeAt = 12;
inline constexpr std::size_t kDataOffsetAt = 18;
inline constexpr std::size_t kSignedLengthAt = 22;
inline constexpr std::size_t kBodyAt = 28;
// 28 + 320 = 348, the start of a row of 16-bit lengths: the public key's first, the private key's
// two bytes later.
inline constexpr std::size_t kAreaLengthsAt = kBodyAt + 320;

// With the defaults the data takes 362 + 74 + 300 = 736 bytes, the signed part 16 + 736 = 752, and
// the whole record 12 + 752 + 222 + 64 = 1050.
inline std::vector<std::uint8_t> makeExportedRecord(const RecordToMake& s = {}) {
    const std::size_t dataLength = 362 + s.publicKeyLength + s.privateKeyLength;
    const std::size_t signedLength = 16 + dataLength;
    const std::size_t used = 12 + signedLength + 222 + s.signatureLength;
    // Fields that are not stored below stay zero, as do the private key and the signature block.
    std::vector<std::uint8_t> r(used, 0);
    win::storeU32(r.data(), static_cast<std::uint32_t>(used));
    win::storeU32(r.data() + kUsedAt, static_cast<std::uint32_t>(used));
    win::storeU16(r.data() + kTypeAt, s.type);
    win::storeU16(r.data() + 14, s.versionMajor);
    win::storeU16(r.data() + 16, s.versionMinor);
    // Counted from the start of the signed part at 12, so 12 + 16 gives the body at 28.
    win::storeU32(r.data() + kDataOffsetAt, 16);
    win::storeU32(r.data() + kSignedLengthAt, static_cast<std::uint32_t>(signedLength));
    win::storeU16(r.data() + 26, 1);
    std::uint8_t* body = r.data() + kBodyAt;
    std::memcpy(body, s.name.data(), std::min<std::size_t>(100, s.name.size()));
    std::memset(body + 200, s.idByte, 20);
    win::storeU16(body + 220, 3501);
    win::storeU16(body + 222, 4003);
    win::storeU16(body + 308, s.extendedWord);
    win::storeU16(body + 314, s.keySize);
    win::storeU16(body + 318, s.privateKeyLength ? 1 : 0);
    win::storeU16(body + 320, s.publicKeyLength);
    win::storeU16(body + 322, s.privateKeyLength);
    // A rising pattern from 0x30, so that a reader which finds the key at a wrong offset gets a
    // different first byte.
    for (std::size_t i = 0; i < s.publicKeyLength; ++i) body[362 + i] = static_cast<std::uint8_t>(0x30 + i);
    return r;
}

}  // namespace osv::mirka::testing
