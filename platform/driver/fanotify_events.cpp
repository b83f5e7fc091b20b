/*
 * Walks a buffer of back-to-back variable-length events and turns each into a FanotifyEvent.
 * parseFanotifyEvents checks an event's lengths before it copies the fixed fields, then steps
 * through the information records behind them and gives each to parseInfo. Two nested cursors
 * drive this, one moving by event length and one by record length, and both lengths are checked
 * against the bytes left before anything relies on them. No state is kept between calls.
 */
#include "platform/driver/fanotify_events.h"

#include <fcntl.h>
#include <sys/fanotify.h>

#include <cstddef>
#include <cstring>

namespace osv::driver {

namespace {

// The kernel writes its records in the machine's own byte order; fields are
// copied out by their offsets, never by casting the bytes.
template <typename T>
T fieldAt(const std::uint8_t* p, std::size_t offset) {
    // Copying avoids unaligned access, since p + offset need not suit T. Nothing is bounds-checked
    // here, so callers must have checked the length first.
    T value;
    std::memcpy(&value, p + offset, sizeof value);
    return value;
}

constexpr std::size_t kMetadataSize = sizeof(fanotify_event_metadata);
constexpr std::size_t kInfoHeaderSize = sizeof(fanotify_event_info_header);
// struct fanotify_event_info_fid: the header, the fsid, then the handle.
constexpr std::size_t kFidFixedSize = sizeof(fanotify_event_info_fid);
constexpr std::size_t kHandleHeadSize = sizeof(std::uint32_t) + sizeof(int);  // handle_bytes, handle_type

FanotifyInfo::Kind kindOf(std::uint8_t type) {
    switch (type) {
        case FAN_EVENT_INFO_TYPE_FID:
            return FanotifyInfo::Kind::kObject;
        // Named and unnamed directory records share one kind, so parseInfo goes back to the raw
        // type to decide whether a name follows.
        case FAN_EVENT_INFO_TYPE_DFID_NAME:
        case FAN_EVENT_INFO_TYPE_DFID:
            return FanotifyInfo::Kind::kEntry;
#ifdef FAN_EVENT_INFO_TYPE_OLD_DFID_NAME
        case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
            return FanotifyInfo::Kind::kOldEntry;
        case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
            return FanotifyInfo::Kind::kNewEntry;
#endif
        default:
            return FanotifyInfo::Kind::kOther;
    }
}

// One information record (header included, `len` bytes); false when its
// fields do not fit it.
bool parseInfo(const std::uint8_t* p, std::size_t len, FanotifyInfo& out) {
    const auto type = fieldAt<std::uint8_t>(p, offsetof(fanotify_event_info_header, info_type));
    out.kind = kindOf(type);
    // An unused kind counts as success, so the caller steps over it by its length and keeps the
    // event's other records.
    if (out.kind == FanotifyInfo::Kind::kOther) return true;
    if (len < kFidFixedSize + kHandleHeadSize) return false;
    // Both words are taken as one raw 64-bit value, just as fsidOf does, so the two can be
    // compared.
    const auto fsidWords = fieldAt<std::uint64_t>(p, offsetof(fanotify_event_info_fid, fsid));
    out.handle.fsid = fsidWords;
    const std::size_t handleAt = kFidFixedSize;
    const auto handleBytes = fieldAt<std::uint32_t>(p, handleAt);
    out.handle.type = fieldAt<int>(p, handleAt + sizeof(std::uint32_t));
    const std::size_t bytesAt = handleAt + kHandleHeadSize;
    // The length check above keeps this subtraction from wrapping. With a 12-byte fixed part and
    // an 8-byte handle head, a 32-byte record leaves room for at most 12 handle bytes.
    if (handleBytes > len - bytesAt) return false;
    out.handle.bytes.assign(p + bytesAt, p + bytesAt + handleBytes);
    const bool named = type != FAN_EVENT_INFO_TYPE_FID && type != FAN_EVENT_INFO_TYPE_DFID;
    if (named) {
        // A zero-terminated name follows the handle, padded to the record's end.
        const std::size_t nameAt = bytesAt + handleBytes;
        // The search stops at the record's end. A handle that fills the record leaves zero bytes
        // to search, so a named record without a name fails.
        const void* end = std::memchr(p + nameAt, '\0', len - nameAt);
        if (!end) return false;
        out.name.assign(reinterpret_cast<const char*>(p + nameAt),
                        static_cast<const char*>(end) - reinterpret_cast<const char*>(p + nameAt));
    }
    return true;
}

}  // namespace

std::vector<FanotifyEvent> parseFanotifyEvents(const std::uint8_t* data, std::size_t size) {
    std::vector<FanotifyEvent> events;
    std::size_t at = 0;
    // Cannot wrap: at grows only by an eventLen already checked to be no more than size - at.
    while (size - at >= kMetadataSize) {
        const std::uint8_t* p = data + at;
        const auto eventLen = fieldAt<std::uint32_t>(p, offsetof(fanotify_event_metadata, event_len));
        const auto version = fieldAt<std::uint8_t>(p, offsetof(fanotify_event_metadata, vers));
        const auto metadataLen = fieldAt<std::uint16_t>(p, offsetof(fanotify_event_metadata, metadata_len));
        if (version != FANOTIFY_METADATA_VERSION || eventLen < kMetadataSize || eventLen > size - at ||
            metadataLen < kMetadataSize || metadataLen > eventLen)
            break;
        FanotifyEvent e;
        e.mask = fieldAt<std::uint64_t>(p, offsetof(fanotify_event_metadata, mask));
        e.fd = fieldAt<std::int32_t>(p, offsetof(fanotify_event_metadata, fd));
        e.pid = fieldAt<std::int32_t>(p, offsetof(fanotify_event_metadata, pid));
        bool whole = true;
        // Starts at the length the event states, so longer metadata is skipped; when that equals
        // eventLen there are no records.
        for (std::size_t i = metadataLen; i < eventLen;) {
            if (eventLen - i < kInfoHeaderSize) {
                whole = false;
                break;
            }
            const auto len = fieldAt<std::uint16_t>(p + i, offsetof(fanotify_event_info_header, len));
            FanotifyInfo info;
            // The order matters: parseInfo reads the type unchecked, so the header must fit first.
            // The minimum also rules out a zero length, which would loop forever.
            if (len < kInfoHeaderSize || len > eventLen - i || !parseInfo(p + i, len, info)) {
                whole = false;
                break;
            }
            if (info.kind != FanotifyInfo::Kind::kOther) e.infos.push_back(std::move(info));
            i += len;
        }
        if (!whole) {
            // The event's descriptor is still the caller's: hand it on so it
            // gets closed (and answered), without the records.
            e.infos.clear();
            events.push_back(std::move(e));
            break;
        }
        events.push_back(std::move(e));
        at += eventLen;
    }
    return events;
}

}  // namespace osv::driver
