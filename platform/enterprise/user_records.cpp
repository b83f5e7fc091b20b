/*
 * Decides whether a block of bytes is a usable user record and extracts its name, identifier and
 * size. Both entry points check lengths first, then pass exactly one public record to a shared
 * helper, and fill in the size themselves.
 */
#include "platform/enterprise/user_records.h"

#include <algorithm>

#include "platform/win/text.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/user_public_record.h"

namespace osv::enterprise {

namespace {

namespace kvx = osv::kvx;

static_assert(kUserBufferSize == kvx::kRecordLimit);
static_assert(kPublicRecordSize == kvx::kUserPublicSize);

constexpr std::size_t kNameSize = 100;
constexpr std::size_t kIdentifierAt = 200;

// Expects a full public record, as its offsets are not checked here. `size` stays 0 for the caller
// to set.
std::optional<RecordUser> userOfPublic(std::span<const std::uint8_t> record) {
    std::string name = win::readField(record.subspan(0, kNameSize));
    if (name.empty()) return std::nullopt;
    RecordUser user;
    user.name = win::toUpper(name);
    std::copy_n(record.begin() + kIdentifierAt, user.identifier.size(), user.identifier.begin());
    return user;
}

}  // namespace

std::optional<RecordUser> inspectExportedSlot(std::span<const std::uint8_t> bytes) {
    // Must come first: decodePrefix gets a bare pointer and no length.
    if (bytes.size() < kvx::kPrefixSize) return std::nullopt;
    const KVXDBRecordPrefix p = kvx::decodePrefix(bytes.data());
    const auto inRange = [](std::uint32_t v) { return v >= kvx::kPrefixSize && v <= kvx::kRecordLimit; };
    if (!inRange(p.allocatedSize) || !inRange(p.usedSize) || p.usedSize > p.allocatedSize)
        return std::nullopt;
    // Only the used size must be present, so a file cut within the unused rest is accepted.
    if (p.usedSize > bytes.size()) return std::nullopt;
    if (p.type != kvx::kUserRecordType || p.liveFlag != kvx::kLiveFlag) return std::nullopt;
    if (p.dataOffset != kvx::kRecordDataOffset) return std::nullopt;
    // Sizes as 64-bit sums: a signed length near 2^32 must not wrap.
    const std::uint64_t signedLength = p.signedLength;
    if (signedLength < kvx::kSignedPartHead + kPublicRecordSize) return std::nullopt;
    if (kvx::kSignedPartOffset + signedLength + kvx::kSignatureBlockHead > p.usedSize) return std::nullopt;
    // In bounds, because the checks above put the whole public record inside the used size, and
    // that inside `bytes`.
    auto user = userOfPublic(bytes.subspan(kvx::kPrefixSize, kPublicRecordSize));
    // Allocated 8192 with 600 bytes given yields 600; allocated 1024 in a buffer of 8192 yields
    // 1024.
    if (user) user->size = std::min<std::size_t>(p.allocatedSize, bytes.size());
    return user;
}

std::optional<RecordUser> inspectPublicRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPublicRecordSize) return std::nullopt;
    auto user = userOfPublic(bytes.first(kPublicRecordSize));
    if (user) user->size = kPublicRecordSize;
    return user;
}

}  // namespace osv::enterprise
