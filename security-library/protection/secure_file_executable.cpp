/*
 * Recognises a self-decrypting executable by finding where its program image ends and looking for
 * a marker at a fixed distance behind that point. The open-file test reads the six header bytes,
 * has the end computed and bounded, then reads the trailer there; any step that fails answers
 * false.
 */
#include "security-library/protection/secure_file_executable.h"

#include <array>
#include <cstring>

#include "platform/win/byte_order.h"
#include "security-library/protection/secure_file_io.h"

namespace osv::kvx {

namespace {

constexpr std::size_t kHeadRead = 6;
constexpr char kMarker[] = "CBLOMVAR";

}  // namespace

std::optional<std::int64_t> executableTrailerOffset(std::span<const std::uint8_t> head,
                                                    std::int64_t fileSize) {
    if (head.size() < kHeadRead || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
    const std::int64_t lastPageBytes = win::loadU16(head.data() + 2);
    const std::int64_t pages = win::loadU16(head.data() + 4);
    // With 3 pages and 144 bytes in the last, the image ends at 2 * 512 + 144 = 1168. A file of
    // 1206 bytes just holds the marker, one of 1205 is refused below.
    const std::int64_t end = (pages - 1) * 512 + lastPageBytes;
    if (end < 0 || end > fileSize - static_cast<std::int64_t>(kExecutableMarkerEnd)) return std::nullopt;
    return end;
}

bool trailerHasMarker(std::span<const std::uint8_t> trailer) {
    return trailer.size() >= kExecutableMarkerEnd &&
           std::memcmp(trailer.data() + kExecutableMarkerOffset, kMarker,
                       kExecutableMarkerEnd - kExecutableMarkerOffset) == 0;
}

bool isSelfDecryptingExecutable(int fd, std::int64_t fileSize) {
    std::array<std::uint8_t, kHeadRead> head{};
    if (readUpTo(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return false;
    const std::optional<std::int64_t> at = executableTrailerOffset(head, fileSize);
    if (!at) return false;
    std::array<std::uint8_t, kExecutableTrailerRead> trailer{};
    const ssize_t n = readUpTo(fd, trailer.data(), trailer.size(), static_cast<off_t>(*at));
    if (n < 0) return false;
    // Only the n bytes read are passed on, so the array's zero fill never counts as file content.
    return trailerHasMarker(std::span(trailer.data(), static_cast<std::size_t>(n)));
}

}  // namespace osv::kvx
