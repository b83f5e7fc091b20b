// The test for self-decrypting executables over any file content.
//
// Input: the whole file.
//
// What must hold: the trailer offset, when there is one, leaves room for the
// marker inside the file; the test on the file agrees with the marker found
// at that offset in the bytes themselves.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "security-library/protection/secure_file_executable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace osv::kvx;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto at =
        executableTrailerOffset(bytes.first(std::min<std::size_t>(size, 6)), static_cast<std::int64_t>(size));
    bool expected = false;
    if (at) {
        if (*at < 0 || static_cast<std::size_t>(*at) + kExecutableMarkerEnd > size) std::abort();
        expected = trailerHasMarker(
            bytes.subspan(static_cast<std::size_t>(*at),
                          std::min(kExecutableTrailerRead, size - static_cast<std::size_t>(*at))));
    }
    char path[] = "/tmp/osv-sde-fuzz-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    ::unlink(path);
    if (::write(fd, data, size) == static_cast<ssize_t>(size) &&
        isSelfDecryptingExecutable(fd, static_cast<std::int64_t>(size)) != expected)
        std::abort();
    ::close(fd);
    return 0;
}
