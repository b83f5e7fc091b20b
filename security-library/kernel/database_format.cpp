/*
 * Fills in the header of a new database file and refuses headers and slots whose numbers would
 * lead a reader astray. The slot checks nest: checkSlot runs checkSlotPrefix, which builds on
 * checkSlotSizes and that on checkSlotAllocation. checkSignatureLength is outside that chain and
 * must come after it.
 */
#include "security-library/kernel/database_format.h"

#include "security-library/core/status.h"

namespace osv::kvx {

KVXDBHeader newHeader(std::uint32_t fixedBlockSize) {
    KVXDBHeader h;
    // With a fixed block of 1892 bytes this is 1918, which is also where the first record starts.
    h.headerBlockSize = static_cast<std::uint32_t>(kHeaderSize) + fixedBlockSize;
    h.mark = kDatabaseMark;
    h.versionMajor = kDatabaseVersionMajor;
    h.versionMinor = kDatabaseVersionMinor;
    h.slotCount = 0;
    h.reserved = 0;
    h.firstRecordOffset = h.headerBlockSize;
    h.fixedBlockOffset = static_cast<std::uint32_t>(kHeaderSize);
    return h;
}

void checkHeader(const KVXDBHeader& h, std::uint32_t fixedBlockSize) {
    const std::uint32_t expected = static_cast<std::uint32_t>(kHeaderSize) + fixedBlockSize;
    if (h.mark != kDatabaseMark || h.headerBlockSize != expected || h.firstRecordOffset != expected ||
        h.fixedBlockOffset != kHeaderSize)
        raise(kBadArea);
}

void checkSlotAllocation(const KVXDBRecordPrefix& p) {
    if (p.allocatedSize < kPrefixSize || p.allocatedSize > kRecordLimit) raise(kBadArea);
}

void checkSlotSizes(const KVXDBRecordPrefix& p) {
    checkSlotAllocation(p);
    if (p.usedSize < kPrefixSize || p.usedSize > p.allocatedSize) raise(kBadArea);
}

void checkSlot(std::span<const std::uint8_t> slot) {
    if (slot.size() < kPrefixSize) raise(kBadArea);
    const KVXDBRecordPrefix p = decodePrefix(slot.data());
    checkSlotPrefix(p);
    if (p.allocatedSize > slot.size()) raise(kBadArea);
}

void checkSlotPrefix(const KVXDBRecordPrefix& p) {
    checkSlotSizes(p);
    if (p.dataOffset != kRecordDataOffset) raise(kBadArea);
    // 64-bit sums: a signed length near 2^32 must not wrap into range.
    const std::uint64_t signedEnd = std::uint64_t(kSignedPartOffset) + p.signedLength;
    // Empty data gives a signed length of 16, so the signed part ends at 28 and the used size must
    // be at least 250.
    if (p.signedLength < kSignedPartHead || signedEnd + kSignatureBlockHead > p.usedSize) raise(kBadArea);
}

void checkSignatureLength(std::span<const std::uint8_t> slot) {
    const KVXDBRecordPrefix p = decodePrefix(slot.data());
    const std::size_t blockAt = signatureBlockOffset(p);
    // checkSlot has already kept these two bytes inside the slot. With 100 data bytes the block
    // starts at 128, so a 128-byte signature needs a used size of at least 478.
    const std::uint16_t s = win::loadU16(slot.data() + blockAt + 220);
    if (s == 0 || blockAt + kSignatureBlockHead + s > p.usedSize) raise(kBadSignature);
}

}  // namespace osv::kvx
