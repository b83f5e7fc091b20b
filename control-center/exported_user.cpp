/*
 * Checks the raw bytes of an exported user record in stages and fills the caller's structure from
 * them after the last check has passed. Each check makes the reads that follow it possible, so
 * their order matters. On a refusal the caller's structure is left as it was.
 */
#include "control-center/exported_user.h"

#include <cstring>

#include "platform/win/byte_order.h"

namespace osv::mirka {

namespace {

constexpr std::uint16_t kUserRecordType = 3001;
constexpr std::uint16_t kVersionMajor = 1;
constexpr std::uint16_t kVersionMinor = 7;
constexpr std::uint32_t kDataOffset = 16;
constexpr std::uint64_t kSignedHead = 16;
constexpr std::uint64_t kSignatureBlockHead = 222;
constexpr std::uint64_t kFixedDataSize = 362;
constexpr std::size_t kAreaLengthsAt = 320;
constexpr std::size_t kAreaCount = 12;
constexpr std::size_t kPrivateKeyArea = 1;
constexpr std::size_t kExtendedWordAt = 308;

}  // namespace

std::uint32_t checkExportedUser(std::span<const std::uint8_t> bytes, ExportedUser& out) {
    if (bytes.size() < kExportPrefixSize || bytes.size() > kImportBufferSize) return kMsgNotExportedUser;
    const std::uint8_t* p = bytes.data();
    // Held in 64 bits, like signedLength, so the sums below cannot wrap whatever 32-bit values the
    // record carries.
    const std::uint64_t used = win::loadU32(p + 4);
    if (used < kExportPrefixSize || used > bytes.size()) return kMsgNotExportedUser;
    if (win::loadU16(p + 12) != kUserRecordType) return kMsgNotExportedUser;
    if (win::loadU16(p + 14) != kVersionMajor || win::loadU16(p + 16) != kVersionMinor)
        return kMsgOtherVersion;
    if (win::loadU32(p + 18) != kDataOffset) return kMsgNotExportedUser;
    const std::uint64_t signedLength = win::loadU32(p + 22);
    if (signedLength < kSignedHead + kFixedDataSize) return kMsgNotExportedUser;
    // The body starts at 12 + 16 = 28 and so ends at 12 + signedLength. The smallest length let
    // through, 378, needs 12 + 378 + 222 = 612 used bytes, which covers the area lengths read
    // next: they end at 28 + 344.
    if (12 + signedLength + kSignatureBlockHead > used) return kMsgNotExportedUser;
    const std::uint64_t dataLength = signedLength - kSignedHead;
    const std::uint8_t* body = p + kExportBodyAt;
    std::uint64_t areas = 0;
    for (std::size_t i = 0; i < kAreaCount; ++i) areas += win::loadU16(body + kAreaLengthsAt + 2 * i);
    if (kFixedDataSize + areas > dataLength) return kMsgNotExportedUser;

    out = {};
    out.bodyAt = kExportBodyAt;
    // The public record is the library's own 318-byte layout; it is kept
    // as read and handed back to the library unchanged.
    std::memcpy(&out.user, body, kPublicRecordSize);
    out.hasPrivateKey = win::loadU16(body + kAreaLengthsAt + 2 * kPrivateKeyArea) != 0;
    bool high = win::loadU16(body + kExtendedWordAt) != 0;
    for (std::size_t i = 0; i < sizeof out.user.name && out.user.name[i] != 0; ++i)
        if (static_cast<unsigned char>(out.user.name[i]) >= 0x80) high = true;
    out.extendedCharacters = high;
    // The first area follows the fixed data, at 28 + 362 = 390; the sum check above keeps its
    // length inside the data.
    out.publicKeyAt = kExportBodyAt + kFixedDataSize;
    out.publicKeyLength = win::loadU16(body + kAreaLengthsAt);
    return 0;
}

}  // namespace osv::mirka
