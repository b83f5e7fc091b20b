/*
 * Wraps pread and pwrite in loops that carry on after partial transfers, so callers see either the
 * full length or a defined ending. For a read that ending is a short count, for a write an
 * exception.
 */
#include "security-library/kernel/positioned_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/win/files.h"

namespace osv::kvx {

std::size_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset, const std::string& path) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal arrived before anything was transferred; done is unchanged, so the same
            // range is tried again.
            if (errno == EINTR) continue;
            throw win::pathError(path);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void writeAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset, const std::string& path) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw win::pathError(path);
        }
        // A write that makes no progress would repeat forever, so it is reported as a full disk.
        if (n == 0) throw win::pathError(path, ENOSPC);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace osv::kvx
