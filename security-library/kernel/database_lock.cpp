/*
 * Serialises access to a database through flock on a file beside it, and keeps a small redo
 * journal in that same file. A writer stores its writes with recordPendingWrites, changes the
 * database, then calls clearPendingWrites; if it dies in between, replayPendingWrites repeats them
 * from the stored bytes. Everything goes through the one descriptor, so open comes before any
 * locking or journal call.
 */
#include "security-library/kernel/database_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/files.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/positioned_io.h"

namespace osv::kvx {
namespace {

constexpr std::size_t kWriterActiveAt = 0;
constexpr std::size_t kPendingAt = 4;
constexpr std::size_t kCountAt = 8;

}  // namespace

DatabaseLockFile::~DatabaseLockFile() {
    close();
}

std::string DatabaseLockFile::pathFor(const std::string& databasePath) {
    return databasePath + ".lock";
}

void DatabaseLockFile::open(const std::string& databasePath) {
    close();
    path_ = pathFor(databasePath);
    // Opened without O_TRUNC: the words and writes left by a writer that died must still be there
    // for the next holder.
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) throw win::pathError(path_);
}

void DatabaseLockFile::close() {
    fd_.reset();
}

namespace {

void flockOrThrow(int fd, int op, const std::string& path) {
    // A signal can interrupt the wait for the lock, so EINTR means try again; other errors throw.
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) throw win::pathError(path);
    }
}

}  // namespace

void DatabaseLockFile::lockShared() {
    flockOrThrow(fd_.get(), LOCK_SH, path_);
}
void DatabaseLockFile::lockExclusive() {
    flockOrThrow(fd_.get(), LOCK_EX, path_);
}
void DatabaseLockFile::unlock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);
}

std::uint32_t DatabaseLockFile::readWord(std::size_t offset) {
    std::uint8_t b[4] = {};
    // A new, empty lock file reads as all zero.
    if (readAt(fd_.get(), b, sizeof b, offset, path_) < sizeof b) return 0;
    return win::loadU32(b);
}

void DatabaseLockFile::writeWord(std::size_t offset, std::uint32_t value) {
    std::uint8_t b[4];
    win::storeU32(b, value);
    writeAt(fd_.get(), b, sizeof b, offset, path_);
}

bool DatabaseLockFile::writerWasActive() {
    return readWord(kWriterActiveAt) != 0;
}

void DatabaseLockFile::setWriterActive(bool active) {
    writeWord(kWriterActiveAt, active ? 1 : 0);
}

void DatabaseLockFile::recordPendingWrites(std::span<const Write> writes) {
    // Two writes of 2 bytes each make 4 + 10 + 10 = 24 bytes, stored from offset 8. Callers keep
    // to four writes of 1 to 8192 bytes, because replay drops an entry outside those limits.
    std::vector<std::uint8_t> entry(4);
    win::storeU32(entry.data(), static_cast<std::uint32_t>(writes.size()));
    for (const Write& w : writes) {
        const std::size_t at = entry.size();
        entry.resize(at + 8 + w.bytes.size());
        win::storeU32(entry.data() + at, w.offset);
        win::storeU32(entry.data() + at + 4, static_cast<std::uint32_t>(w.bytes.size()));
        std::copy(w.bytes.begin(), w.bytes.end(), entry.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
    // The entry first, then the mark: a writer cut short before the mark
    // leaves nothing pending, and the database untouched.
    writeAt(fd_.get(), entry.data(), entry.size(), kCountAt, path_);
    writeWord(kPendingAt, 1);
}

void DatabaseLockFile::clearPendingWrites() {
    writeWord(kPendingAt, 0);
}

bool DatabaseLockFile::replayPendingWrites(int databaseFd, const std::string& databasePath) {
    if (readWord(kPendingAt) == 0) return false;
    struct Loaded {
        std::uint32_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // The whole entry is loaded before the database is touched, so damage found in a later write
    // cannot leave earlier ones applied alone.
    std::vector<Loaded> loaded;
    const std::uint32_t count = readWord(kCountAt);
    bool whole = count >= 1 && count <= kMaxWrites;
    std::uint64_t at = kCountAt + 4;
    for (std::uint32_t i = 0; whole && i < count; ++i) {
        std::uint8_t head[8];
        if (readAt(fd_.get(), head, sizeof head, at, path_) != sizeof head) {
            whole = false;
            break;
        }
        const std::uint32_t length = win::loadU32(head + 4);
        // Checked before the buffer is allocated, so a damaged length cannot demand gigabytes.
        if (length == 0 || length > kRecordLimit) {
            whole = false;
            break;
        }
        Loaded w{win::loadU32(head), std::vector<std::uint8_t>(length)};
        if (readAt(fd_.get(), w.bytes.data(), length, at + 8, path_) != length) {
            whole = false;
            break;
        }
        // From 12, a 2-byte write moves this to 22, the head of the next one.
        at += 8 + length;
        loaded.push_back(std::move(w));
    }
    if (whole) {
        for (const Loaded& w : loaded)
            writeAt(databaseFd, w.bytes.data(), w.bytes.size(), w.offset, databasePath);
    }
    // Cleared only after the copying: if a write throws or the process dies first, the mark stays
    // and the next replay starts over. A damaged entry is cleared too, so it is not tried again.
    clearPendingWrites();
    return whole;
}

}  // namespace osv::kvx
