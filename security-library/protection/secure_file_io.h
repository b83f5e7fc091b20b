#pragma once
// The reads, writes and syncs of the protected-file operations and the wipe,
// through one seam. The programs use the host's calls; a test puts a fake in
// place to watch every chunk and sync, or to fail the Nth write or sync
// (a full disk) and see that the file is left as it was.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace osv::kvx {

class FileIo {
  public:
    virtual ~FileIo() = default;
    // pread, pwrite and fsync, with their results and errno.
    virtual ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset);
    virtual ssize_t writeAt(int fd, const void* buffer, std::size_t size, off_t offset);
    virtual int sync(int fd);
};

// The seam in force: the one installed last, else the host's calls.
FileIo& fileIo();
// Whether no seam is installed: the host's own calls are in force.
bool hostFileIoInForce();

// Installs a seam for the whole process while the object lives; scopes nest
// and end in reverse order.
class ScopedFileIo {
  public:
    explicit ScopedFileIo(FileIo& io);
    ~ScopedFileIo();
    ScopedFileIo(const ScopedFileIo&) = delete;
    ScopedFileIo& operator=(const ScopedFileIo&) = delete;

  private:
    FileIo* previous_;
};

// Writes all `size` bytes at `offset` through the seam, again after EINTR
// and short writes. False with errno set on failure (a write that makes no
// progress is ENOSPC).
bool writeAllAt(int fd, const std::uint8_t* bytes, std::size_t size, off_t offset);

// Reads up to `size` bytes at `offset`, again after EINTR and short reads,
// stopping early only at the end of the file. The count, or -1 with errno.
ssize_t readUpTo(int fd, std::uint8_t* bytes, std::size_t size, off_t offset);

}  // namespace osv::kvx
