#pragma once
// The lock file beside a database ("HVUSER.OSV.lock" beside "HVUSER.OSV").
//
// Several processes, and the agent's threads, write the same database files.
// Writers hold this file's lock exclusively around every append, replace,
// delete, header rewrite and index publication; readers hold it shared, so
// they never see a record half rewritten. The lock sits on a file of its own
// and not on the database, so that a whole-file rewrite can put a new
// database file in place while the lock stays where it is.
//
// What survives a crash: the file also carries the writes that are not safe
// to be cut short: a record written over a slot the file already counts, or
// the two live flags that move a record from one slot to another. Their bytes
// go here first and are marked pending with a single 4-byte write; only then
// is the database written, and the mark is cleared afterwards. A writer that
// dies mid-operation leaves its "writer active" word set; the next holder of
// the lock sees it, does the pending writes again (the same bytes at the same
// places, so doing them twice is harmless) and rebuilds what depends on the
// file (the shared name index).
//
// Layout (little-endian):
//   0 u32 writer active (1 while a writer holds the lock)
//   4 u32 pending (1 when the writes below are to be done)
//   8 u32 number of writes (at most 4)
//  12     each write: u32 file offset, u32 length (at most 8192), the bytes
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/win/unique_fd.h"

namespace osv::kvx {

class DatabaseLockFile {
  public:
    DatabaseLockFile() = default;
    ~DatabaseLockFile();
    DatabaseLockFile(const DatabaseLockFile&) = delete;
    DatabaseLockFile& operator=(const DatabaseLockFile&) = delete;

    // The lock file's name for a database file.
    static std::string pathFor(const std::string& databasePath);

    // Opens (creating, mode 0600) the lock file of the database. Throws
    // win::FileException.
    void open(const std::string& databasePath);
    void close();
    bool isOpen() const { return fd_.valid(); }

    // Blocks until the lock is held in the mode asked; a held lock changes
    // mode. Throws win::FileException.
    void lockShared();
    void lockExclusive();
    void unlock();

    // Whether a writer died holding the lock.
    bool writerWasActive();
    void setWriterActive(bool active);

    struct Write {
        std::uint32_t offset;
        std::span<const std::uint8_t> bytes;
    };
    static constexpr std::size_t kMaxWrites = 4;

    // Stores writes that must be done together or not at all and marks them
    // pending. Throws win::FileException.
    void recordPendingWrites(std::span<const Write> writes);
    void clearPendingWrites();
    // Does the pending writes on the database through `databaseFd` and clears
    // the mark; a damaged entry (too many writes, one longer than a record or
    // cut short) is dropped whole: the database was not touched before the
    // entry was complete. True when it wrote.
    bool replayPendingWrites(int databaseFd, const std::string& databasePath);

  private:
    void writeWord(std::size_t offset, std::uint32_t value);
    std::uint32_t readWord(std::size_t offset);

    std::string path_;
    win::UniqueFd fd_;  // closing it drops the lock
};

}  // namespace osv::kvx
