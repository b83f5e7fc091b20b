/*
 * Builds, walks and updates an index of database records held as one block of bytes: a head, then
 * entries packed one after the other, each with a record offset, a name, a 20-byte id and a blob
 * of varying length. The builder appends entries and fills in the head last. The scan checks each
 * entry against the block's bounds before showing it, and an update runs the old index through the
 * scan into a new builder. The two functions at the end turn a number into a mapping name and
 * back.
 */
#include "security-library/kernel/name_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win/byte_order.h"

namespace osv::kvx {

// Leaves zeroed room for the head, so the first entry starts at kIndexHeadSize; finish writes the
// real head there.
NameIndexBuilder::NameIndexBuilder() : bytes_(kIndexHeadSize, 0) {}

void NameIndexBuilder::add(const IndexEntry& entry) {
    KVXIndexEntryHead head;
    // The length field has 16 bits, so a blob over 65535 bytes is cut to that and entrySize agrees
    // with what is stored.
    const std::size_t blobLength = std::min<std::size_t>(entry.blob.size(), 0xFFFF);
    head.entrySize = static_cast<std::uint32_t>(kIndexEntryHeadSize + blobLength);
    head.recordOffset = entry.recordOffset;
    std::copy_n(entry.name.begin(), std::min<std::size_t>(entry.name.size(), head.userName.size()),
                head.userName.begin());
    head.userId = entry.id;
    head.blobLength = static_cast<std::uint16_t>(blobLength);
    // An offset and not a pointer, because the resize can move the bytes.
    const std::size_t at = bytes_.size();
    bytes_.resize(at + head.entrySize);
    layout::encode(kIndexEntryLayout, head, bytes_.data() + at);
    std::copy_n(entry.blob.begin(), blobLength,
                bytes_.begin() + static_cast<std::ptrdiff_t>(at + kIndexEntryHeadSize));
    ++count_;
}

// The count and total size are known only now. The bytes are moved out, so the builder must not be
// used after this call.
std::vector<std::uint8_t> NameIndexBuilder::finish() {
    KVXIndexHead head;
    head.views = 1;
    head.entryCount = count_;
    head.firstEntryOffset = kIndexHeadSize;
    head.totalSize = static_cast<std::uint32_t>(bytes_.size());
    layout::encode(kIndexHeadLayout, head, bytes_.data());
    return std::move(bytes_);
}

// The count as the head states it, not checked against the entries; a block too short for a head
// counts as empty.
std::uint32_t indexEntryCount(std::span<const std::uint8_t> index) {
    if (index.size() < kIndexHeadSize) return 0;
    return layout::decode(kIndexHeadLayout, index.data()).entryCount;
}

bool scanIndex(std::span<const std::uint8_t> index, const std::function<bool(const IndexEntryView&)>& visit) {
    if (index.size() < kIndexHeadSize) return false;
    const KVXIndexHead head = layout::decode(kIndexHeadLayout, index.data());
    // The smaller of the stated and the real size, so a wrong head cannot lead the scan past the
    // buffer, and spare bytes after the index are ignored.
    const std::size_t end = std::min<std::size_t>(head.totalSize, index.size());
    std::size_t at = head.firstEntryOffset;
    for (std::uint32_t i = 0; i < head.entryCount; ++i) {
        // The test at > end must come before the subtraction, which is unsigned: with end 100 and
        // at 120, end - at would wrap to a huge number.
        if (at < kIndexHeadSize || at > end || end - at < kIndexEntryHeadSize) return false;
        const std::uint8_t* p = index.data() + at;
        const std::uint32_t size = win::loadU32(p);
        const std::uint16_t blobLength = win::loadU16(p + 128);
        // Both lengths must agree, which also means each step moves on by at least one entry head.
        if (size != kIndexEntryHeadSize + blobLength || size > end - at) return false;
        const char* name = reinterpret_cast<const char*>(p + 8);
        // The view points into the index bytes and is valid only as long as they are; changedIndex
        // therefore copies what it keeps.
        IndexEntryView view{win::loadU32(p + 4), std::string_view(name, strnlen(name, 100)),
                            std::span<const std::uint8_t, 20>(p + 108, 20),
                            std::span<const std::uint8_t>(p + kIndexEntryHeadSize, blobLength)};
        if (visit(view)) return true;
        at += size;
    }
    // Also the answer for a damaged entry above, so a caller who must tell the two apart has to
    // count the visits.
    return false;
}

// Copies the index without the removed offsets and with the added entry in its place by offset.
// Entries at 100 and 300, with 300 removed and 200 added, give 100 and 200. Offsets must rise
// strictly; otherwise the result is nullopt and the old index is no base for a change.
std::optional<std::vector<std::uint8_t>> changedIndex(std::span<const std::uint8_t> index,
                                                      std::span<const std::uint32_t> removed,
                                                      const IndexEntry* added) {
    const std::uint32_t count = indexEntryCount(index);
    NameIndexBuilder builder;
    std::uint32_t seen = 0;
    std::uint32_t lastOffset = 0;
    bool ordered = true;
    bool addedPlaced = added == nullptr;
    scanIndex(index, [&](const IndexEntryView& e) {
        if (seen > 0 && e.recordOffset <= lastOffset) ordered = false;
        lastOffset = e.recordOffset;
        ++seen;
        if (!ordered) return true;
        if (!addedPlaced && added->recordOffset < e.recordOffset) {
            builder.add(*added);
            addedPlaced = true;
        }
        // Tested before the check for equal offsets, so a record rewritten in place, its offset
        // both removed and added, loses its old entry and gets the new one.
        if (std::find(removed.begin(), removed.end(), e.recordOffset) != removed.end()) return false;
        if (!addedPlaced && added->recordOffset == e.recordOffset) {
            // A live slot's entry for the same place can only be one the
            // caller forgot to remove: the index does not match the file.
            ordered = false;
            return true;
        }
        builder.add(IndexEntry{e.recordOffset, std::string(e.name),
                               [&] {
                                   std::array<std::uint8_t, 20> id;
                                   std::copy(e.id.begin(), e.id.end(), id.begin());
                                   return id;
                               }(),
                               std::vector<std::uint8_t>(e.blob.begin(), e.blob.end())});
        return false;
    });
    // A scan that stopped early at a damaged entry has seen fewer entries than the head states.
    if (!ordered || seen != count) return std::nullopt;
    // An entry that lies behind all the others, or goes into an empty index, is still waiting
    // here.
    if (!addedPlaced) builder.add(*added);
    return builder.finish();
}

std::string indexMappingName(std::uint32_t stamp, std::string_view suffix) {
    char name[16];
    // The remainder keeps the number at five digits: 42 gives "KVX00042." and 123456 gives
    // "KVX23456.".
    std::snprintf(name, sizeof name, "KVX%05u.", static_cast<unsigned>(stamp % 100000));
    return std::string(name) + std::string(suffix);
}

// Reads the digits at positions 3 to 7, so "KVX00042." gives 42. The result 0 stands both for a
// name without such digits and for a stamp of 0; the letters before them are not checked.
std::uint32_t indexStamp(std::string_view name) {
    if (name.size() < 8) return 0;
    std::uint32_t stamp = 0;
    for (std::size_t i = 3; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        stamp = stamp * 10 + static_cast<std::uint32_t>(name[i] - '0');
    }
    return stamp;
}

}  // namespace osv::kvx
