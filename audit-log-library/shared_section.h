#pragma once
// The section every process that uses the library shares: the audit buffer and
// its fill, and the two named mutexes that guard them.
//
// Layout (offsets are fixed):
//   0      u16       bytes used in the buffer
//   2      u16       bytes of a flush in progress (0: none)
//   8      char[]    the buffer, 16384 bytes: records unscrambled, back to back
//   16392  i64       size of the log file before the flush in progress
//   16400  char[261] full path of the log file, as the last object made wrote it
// The used and in-progress counts share one aligned 64-bit word, so that a
// process that dies at any point leaves them consistent. The path field keeps
// its place, but no process ever takes a path from it: each computes the log's
// path itself (whoever could write the section would otherwise choose the
// file the library appends to, or cuts back).
//
// Locking: "QuenlarkTrelmarkMutex" guards the log file (flushes, the purge,
// and the audit-collection agent while it copies the log); the buffer mutex
// guards the buffer and its counts and is only ever held for a copy into the
// buffer or one write of it. Whoever needs both takes the log mutex first. So
// an event raised while another process holds the log mutex for a long time
// still goes into the buffer at once; only when the buffer is full does it
// wait for the log mutex, about a second at most, and then waits in the
// process's backlog.
//
// Crashes and exits: the section is backed by a file in the root's private
// run/ folder. The last process to let go of it writes the buffer to the log
// first; when that fails, or when the last holder was killed, the file stays
// and the next process to open the section carries its records over (cutting
// back a flush that died half done) and writes them out.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "audit-log-library/audit_record.h"
#include "audit-log-library/backlog.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"

namespace osv::trelmark {

inline constexpr const char* kSectionName = "TRELMARK.SHAREDA";
inline constexpr const char* kLogMutexName = "QuenlarkTrelmarkMutex";
inline constexpr const char* kBufferMutexName = "QuenlarkTrelmarkBufferMutex";

constexpr std::size_t kFillOffset = 0;
constexpr std::size_t kBufferOffset = 8;
constexpr std::size_t kFlushSizeOffset = 16392;
constexpr std::size_t kPathOffset = 16400;
constexpr std::size_t kPathField = 261;
constexpr std::size_t kSectionSize = kPathOffset + kPathField;
static_assert(kBufferOffset + kBufferSize <= kFlushSizeOffset);

// A view of the section's bytes.
class SharedSection {
  public:
    struct Fill {
        std::uint16_t used = 0;
        std::uint16_t pending = 0;
    };

    explicit SharedSection(std::byte* base) : base_(base) {}

    Fill fill() const;
    void setFill(Fill fill) const;  // one store: both counts change together
    std::uint8_t* buffer() const { return reinterpret_cast<std::uint8_t*>(base_ + kBufferOffset); }
    std::int64_t flushSizeBefore() const;
    void setFlushSizeBefore(std::int64_t size) const;
    // Writes the path field (nothing reads it back).
    void setLogPath(const std::string& path) const;

  private:
    std::byte* base_;
};

// What this process holds of the machine's audit state: the two mutexes, the
// section, the log path it computed and the records it keeps back.
class AuditState {
  public:
    AuditState();
    // At exit: the backlog goes into the buffer, and the last holder writes
    // the buffer to the log before the section goes.
    ~AuditState();
    AuditState(const AuditState&) = delete;
    AuditState& operator=(const AuditState&) = delete;

    SharedSection section() const { return SharedSection(memory_.data()); }
    win::NamedMutex& logMutex() { return logMutex_; }
    win::NamedMutex& bufferMutex() { return bufferMutex_; }
    Backlog& backlog() { return backlog_; }

    // The log file of this process: its own computation, never the section's.
    std::string logPath() const;
    void setLogPath(std::string path);

    // Writes what a section left by a killed last holder carried over.
    void writeCarriedOver();

  private:
    pid_t pid_;
    win::NamedMutex logMutex_;
    win::NamedMutex bufferMutex_;
    win::SharedMemory memory_;
    mutable std::mutex pathLock_;
    std::string logPath_;
    Backlog backlog_;
};

// The state of the current machine root; null when the mutexes or the
// section cannot be opened.
AuditState* auditState();

// The repair of a section left by a killed last holder: its records (whole
// ones only), its fill and the mark of a flush in progress go into the new
// section; the path field does not.
void carryOverSection(std::span<const std::byte> leftover, std::span<std::byte> fresh);

// Holds a named mutex for a scope. An owner that died leaves the mutex
// abandoned; it is taken all the same, as the section stays consistent.
class MutexHold {
  public:
    MutexHold(win::NamedMutex& mutex, std::chrono::milliseconds timeout);
    ~MutexHold();
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    bool owned() const { return owned_; }
    void release();

  private:
    win::NamedMutex& mutex_;
    bool owned_ = false;
};

}  // namespace osv::trelmark
