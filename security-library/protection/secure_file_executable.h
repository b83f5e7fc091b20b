#pragma once
// Self-decrypting executables: a DOS program image followed by the marker
// "CBLOMVAR" (bytes 30..37 of the 100 bytes after the image). Such a file
// already holds its own encrypted content and is never encrypted again.
//
// The image's end comes from the executable's header: (pages - 1) * 512 +
// bytes in the last page, the words at offsets 4 and 2. It is computed in
// signed 64 bits (a page count of 0 gives a negative end) and must lie
// inside the file with room for the marker; anything else has no marker.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace osv::kvx {

inline constexpr std::size_t kExecutableTrailerRead = 100;
inline constexpr std::size_t kExecutableMarkerOffset = 30;
inline constexpr std::size_t kExecutableMarkerEnd = 38;

// Where the marker's 100-byte read starts, from the first bytes of the file
// (at least 6, beginning with "MZ") and its size: nothing when the file is
// not an executable or the trailer cannot lie inside it.
std::optional<std::int64_t> executableTrailerOffset(std::span<const std::uint8_t> head,
                                                    std::int64_t fileSize);

// Whether the bytes read at the trailer offset (fewer than 38 are no marker)
// carry the marker.
bool trailerHasMarker(std::span<const std::uint8_t> trailer);

// The whole test on an open file, through the I/O seam.
bool isSelfDecryptingExecutable(int fd, std::int64_t fileSize);

}  // namespace osv::kvx
