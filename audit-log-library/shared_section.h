#pragma once
// The section every process that uses the library shares: the audit buffer,
// its fill and the log path, and the two named mutexes that guard them.
//
// Layout (offsets are fixed):
//   0      u16       bytes used in the buffer
//   2      u16       bytes of a flush in progress (0: none)
//   8      char[]    the buffer, 16384 bytes: records unscrambled, back to back
//   16392  i64       size of the log file before the flush in progress
//   16400  char[261] full path of the log file
// The used and in-progress counts share one aligned 64-bit word, so that a
// process that dies at any point leaves them consistent.
//
// Locking: "QuenlarkTrelmarkMutex" guards the log file (flushes, the purge,
// and the audit-collection agent while it copies the log); the buffer mutex
// guards the buffer and its counts and is only ever held for a copy into the
// buffer or one write of it. Whoever needs both takes the log mutex first. So
// an event raised while another process holds the log mutex for a long time
// still goes into the buffer at once; only when the buffer is full does it
// wait for the log mutex, its turn to flush.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audit-log-library/audit_record.h"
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
    std::string logPath() const;
    void setLogPath(const std::string& path) const;

private:
    std::byte* base_;
};

// What this process holds of the machine's audit state: the section, the
// buffer mutex, and its own handle to the log mutex (null: none; the
// library's writing side opens it when it needs it).
class AuditState {
public:
    AuditState();
    SharedSection section() const { return SharedSection(memory_.data()); }
    win::NamedMutex& bufferMutex() { return bufferMutex_; }

    // The log mutex, opened when this process holds no handle; null when it
    // cannot be.
    std::shared_ptr<win::NamedMutex> logMutex();
    // Forgets this process's handle (threads inside a call keep theirs).
    void closeLogMutex();

private:
    win::SharedMemory memory_;
    win::NamedMutex bufferMutex_;
    std::mutex lock_;
    std::shared_ptr<win::NamedMutex> logMutex_;
};

// The state of the current machine root; null when the section or the buffer
// mutex cannot be opened.
AuditState* auditState();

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
