/*
 * Carries reads, writes and syncs through one process-wide pointer to a FileIo, which starts at
 * the host's calls and is swapped by ScopedFileIo. The two loop helpers fetch the object in force
 * once per call and turn partial transfers into whole ones.
 */
#include "security-library/protection/secure_file_io.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace osv::kvx {

namespace {

FileIo gHostIo;
std::atomic<FileIo*> gCurrent{&gHostIo};

}  // namespace

ssize_t FileIo::readAt(int fd, void* buffer, std::size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}

ssize_t FileIo::writeAt(int fd, const void* buffer, std::size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}

int FileIo::sync(int fd) {
    return ::fsync(fd);
}

FileIo& fileIo() {
    return *gCurrent.load();
}

bool hostFileIoInForce() {
    return gCurrent.load() == &gHostIo;
}

ScopedFileIo::ScopedFileIo(FileIo& io) : previous_(gCurrent.exchange(&io)) {}

// Puts back the pointer saved at construction, so ending scopes out of order could reinstate a
// seam that is already gone.
ScopedFileIo::~ScopedFileIo() {
    gCurrent.store(previous_);
}

bool writeAllAt(int fd, const std::uint8_t* bytes, std::size_t size, off_t offset) {
    FileIo& io = fileIo();
    while (size > 0) {
        const ssize_t w = io.writeAt(fd, bytes, size, offset);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        // A zero result sets no errno and could repeat forever, so it gets one here and ends the
        // loop.
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += w;
        size -= static_cast<std::size_t>(w);
        offset += w;
    }
    return true;
}

ssize_t readUpTo(int fd, std::uint8_t* bytes, std::size_t size, off_t offset) {
    FileIo& io = fileIo();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = io.readAt(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // End of file: the bytes read so far are the result, and a short count is no error.
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace osv::kvx
