#pragma once
// Appending to the log file. The file is opened per append, created when it
// does not exist (readable and writable by its owner alone: it says who did
// what), and held under an exclusive lock while it is written, so another
// writer that opens it without sharing waits or fails rather than
// interleaving. The wait for that lock is bounded: the caller holds the
// library's mutexes meanwhile. The driver's guard of the file is lifted for as
// long as the file is open.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/unique_fd.h"

namespace osv::trelmark {

// The longest wait for another opener's lock on the log.
inline constexpr std::chrono::milliseconds kLogLockWait{1000};

class LogAppend {
  public:
    // Opens the log for appending, creating it when missing; nullopt when it
    // cannot be opened or created, or stays locked by another opener for
    // longer than kLogLockWait. A log of this user that others could read
    // (left by an earlier version) is closed up to its owner.
    static std::optional<LogAppend> open(const std::string& path);

    LogAppend(LogAppend&& other) noexcept;
    LogAppend& operator=(LogAppend&&) = delete;
    ~LogAppend();

    // The file's size when it was opened.
    std::int64_t sizeBefore() const { return sizeBefore_; }

    // Writes all the bytes at the end of the file. On a failed or short write
    // the file is cut back to the size it had, so no part of a record stays in
    // it, and the result is false.
    bool write(const std::uint8_t* bytes, std::size_t count);

  private:
    LogAppend(std::string path, win::UniqueFd fd, std::int64_t size);
    std::string path_;
    win::UniqueFd fd_;
    std::int64_t sizeBefore_ = 0;
};

// Cuts the log back to `size` bytes when it is longer (the undo of an append
// that was cut short by the death of its writer). True when the log is now no
// longer than `size` (or missing); false when it could not be opened, locked
// within kLogLockWait or cut.
bool truncateLog(const std::string& path, std::int64_t size);

// Hook for the crash tests: called after an append's bytes are in the file and
// before the shared buffer lets go of them.
using AfterWriteHook = void (*)();
void setAfterWriteHook(AfterWriteHook hook);
void runAfterWriteHook();

}  // namespace osv::trelmark
