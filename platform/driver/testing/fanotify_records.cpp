/*
 * Lays out fanotify events byte by byte in the kernel's own structures. An event starts with the
 * fixed metadata, and each information record is built separately and appended after it. Lengths
 * are stored inside the records, since a reader steps from one to the next by them.
 */
#include "platform/driver/testing/fanotify_records.h"

#include <sys/fanotify.h>

#include <cstddef>
#include <cstring>

namespace osv::driver::testing {

namespace {

// The caller names T to fix the field's width, and must have sized the buffer to hold it. Copying
// bytes also allows offsets that are not aligned for T, such as the 64-bit fsid at offset 4.
template <typename T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

std::vector<std::uint8_t> infoRecord(const InfoRecord& info) {
    // Every type but these two carries a name with its closing zero, so an empty name still takes
    // one byte.
    const bool named = info.type != FAN_EVENT_INFO_TYPE_FID && info.type != FAN_EVENT_INFO_TYPE_DFID;
    std::size_t len = sizeof(fanotify_event_info_fid) + sizeof(std::uint32_t) + sizeof(int) +
                      info.handle.bytes.size() + (named ? info.name.size() + 1 : 0);
    // Rounds up to a multiple of 4: an 8-byte handle and the name "a.txt" give 12 + 4 + 4 + 8 + 6
    // = 34, stored as 36. The padding stays zero.
    len = (len + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> out(len, 0);
    put<std::uint8_t>(out, offsetof(fanotify_event_info_header, info_type), info.type);
    put<std::uint16_t>(out, offsetof(fanotify_event_info_header, len), static_cast<std::uint16_t>(len));
    put<std::uint64_t>(out, offsetof(fanotify_event_info_fid, fsid), info.handle.fsid);
    std::size_t at = sizeof(fanotify_event_info_fid);
    put<std::uint32_t>(out, at, static_cast<std::uint32_t>(info.handle.bytes.size()));
    put<int>(out, at + sizeof(std::uint32_t), info.handle.type);
    at += sizeof(std::uint32_t) + sizeof(int);
    std::memcpy(out.data() + at, info.handle.bytes.data(), info.handle.bytes.size());
    at += info.handle.bytes.size();
    if (named) std::memcpy(out.data() + at, info.name.c_str(), info.name.size() + 1);
    return out;
}

}  // namespace

std::vector<std::uint8_t> eventRecord(std::uint64_t mask, int fd, pid_t pid,
                                      const std::vector<InfoRecord>& infos) {
    std::vector<std::uint8_t> out(sizeof(fanotify_event_metadata), 0);
    put<std::uint8_t>(out, offsetof(fanotify_event_metadata, vers), FANOTIFY_METADATA_VERSION);
    put<std::uint16_t>(out, offsetof(fanotify_event_metadata, metadata_len),
                       static_cast<std::uint16_t>(sizeof(fanotify_event_metadata)));
    put<std::uint64_t>(out, offsetof(fanotify_event_metadata, mask), mask);
    put<std::int32_t>(out, offsetof(fanotify_event_metadata, fd), fd);
    put<std::int32_t>(out, offsetof(fanotify_event_metadata, pid), pid);
    for (const auto& info : infos) {
        const auto bytes = infoRecord(info);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // Written last because it covers the information records too: 24 bytes of metadata and one
    // record of 36 give 60.
    put<std::uint32_t>(out, offsetof(fanotify_event_metadata, event_len),
                       static_cast<std::uint32_t>(out.size()));
    return out;
}

}  // namespace osv::driver::testing
