/*
 * Turns a list of protected folders into its stored bytes and back, and compares paths with its
 * entries. Encoding appends one fixed-size image per folder, then an end record, then an MD5 over
 * all of that; decoding walks the same layout and reports how much of it held up. The digest is
 * checked last, so the folders read up to that point are returned with whatever outcome was found.
 * Nothing is kept between calls.
 */
#include "security-library/protection/secure_directory_record.h"

#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/toolkit/md5.h"

namespace osv::kvx {
namespace {

// The image must be zeroed beforehand: just the path's own bytes are copied, and the bytes after
// them serve as terminator and padding.
void putPath(std::uint8_t* at, const std::string& path) {
    const std::size_t n = std::min(path.size(), kDirectoryPathRoom - 1);
    std::memcpy(at, path.data(), n);
}

std::string getPath(const std::uint8_t* at) {
    // The search is bounded by the field, so a path without a zero cannot run on into the next
    // field.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(at, 0, kDirectoryPathRoom));
    return std::string(reinterpret_cast<const char*>(at),
                       end ? static_cast<std::size_t>(end - at) : kDirectoryPathRoom);
}

}  // namespace

DirectoryRecordImage encodeDirectoryRecord(const DirectoryRecord& record) {
    DirectoryRecordImage image{};
    win::storeU16(image.data() + kDirectoryTypeAt, static_cast<std::uint16_t>(record.type));
    win::storeU16(image.data() + kDirectoryStateAt, static_cast<std::uint16_t>(record.state));
    putPath(image.data() + kDirectoryLongAt, record.longPath);
    putPath(image.data() + kDirectoryShortAt, record.shortPath);
    return image;
}

DirectoryRecord decodeDirectoryRecord(std::span<const std::uint8_t, kDirectoryRecordSize> bytes) {
    DirectoryRecord record;
    record.type = static_cast<std::int16_t>(win::loadU16(bytes.data() + kDirectoryTypeAt));
    record.state = static_cast<std::int16_t>(win::loadU16(bytes.data() + kDirectoryStateAt));
    record.longPath = getPath(bytes.data() + kDirectoryLongAt);
    record.shortPath = getPath(bytes.data() + kDirectoryShortAt);
    return record;
}

std::vector<std::uint8_t> encodeDirectoryList(const std::vector<DirectoryRecord>& folders) {
    std::vector<std::uint8_t> out;
    // Two folders need (2 + 1) * 526 + 16 = 1594 bytes, reserved in one go.
    out.reserve((folders.size() + 1) * kDirectoryRecordSize + kDirectoryDigestSize);
    auto append = [&](const DirectoryRecord& r) {
        const DirectoryRecordImage image = encodeDirectoryRecord(r);
        out.insert(out.end(), image.begin(), image.end());
    };
    for (const DirectoryRecord& r : folders) append(r);
    append(DirectoryRecord{kDirectoryEnd, kFolderInStep, {}, {}});
    std::uint8_t digest[kDirectoryDigestSize];
    toolkit::Md5::digest(out.data(), out.size(), digest);
    out.insert(out.end(), digest, digest + kDirectoryDigestSize);
    return out;
}

DirectoryListContent decodeDirectoryList(std::span<const std::uint8_t> bytes) {
    DirectoryListContent content;
    std::size_t at = 0;
    while (true) {
        // `at` never passes bytes.size(), so the unsigned subtraction cannot wrap. The outcome
        // still has its default here, which is Cut.
        if (bytes.size() - at < kDirectoryRecordSize) return content;  // Cut
        const DirectoryRecord r = decodeDirectoryRecord(
            std::span<const std::uint8_t, kDirectoryRecordSize>(bytes.data() + at, kDirectoryRecordSize));
        at += kDirectoryRecordSize;
        if (r.type == kDirectoryEnd) break;
        if (r.type == kDirectoryFolder) content.folders.push_back(r);
    }
    if (bytes.size() - at < kDirectoryDigestSize) {
        content.outcome = DirectoryListContent::Outcome::DigestCut;
        return content;
    }
    std::uint8_t digest[kDirectoryDigestSize];
    // `at` now stands just past the end record, so the hash covers the same bytes as in
    // encodeDirectoryList and the stored digest begins there. Bytes after the digest are ignored.
    toolkit::Md5::digest(bytes.data(), at, digest);
    content.outcome = std::memcmp(digest, bytes.data() + at, kDirectoryDigestSize) == 0
                          ? DirectoryListContent::Outcome::Whole
                          : DirectoryListContent::Outcome::DigestMismatch;
    return content;
}

bool recordNames(const DirectoryRecord& record, std::string_view path) {
    if (path.empty()) return false;
    return (!record.longPath.empty() && win::equalsNoCase(record.longPath, path)) ||
           (!record.shortPath.empty() && win::equalsNoCase(record.shortPath, path));
}

std::optional<std::string> restUnder(std::string_view path, std::string_view folder) {
    if (folder.empty() || path.size() < folder.size()) return std::nullopt;
    if (!win::equalsNoCase(path.substr(0, folder.size()), folder)) return std::nullopt;
    const std::string_view rest = path.substr(folder.size());
    // The match must stop at a component boundary: "/ab" against "/a" leaves "b" and is refused,
    // while a folder given as "/a/" already ends on a slash, so "/a/b" leaves "b".
    if (!rest.empty() && rest.front() != '/' && folder.back() != '/') return std::nullopt;
    return std::string(rest);
}

}  // namespace osv::kvx
