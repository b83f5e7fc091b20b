/*
 * Moves the records of the boot-time audit file into the audit log and then blanks them in their
 * source. importBootAudit fetches both paths, takes the log's mutex, lifts the driver's protection
 * and calls importBootAuditFile. That function locks and measures the boot file, reads its length
 * field and settles on an outcome together with the number of bytes to reset. appendToLog copies
 * the records in chunks, and fillWithOnes runs only after it has succeeded, because the boot file
 * is the only other copy.
 */
#include "security-library/kernel/boot_audit_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>

#include "audit-log-library/trelmark.h"
#include "platform/win/byte_order.h"
#include "platform/win/file_lock.h"
#include "platform/win/named_mutex.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::kvx {
namespace {

// This is also what a reset leaves behind: four bytes of 0xFF read back as this value, so a file
// already imported counts as Empty at the next start.
constexpr std::uint32_t kNothing = 0xFFFFFFFFu;
constexpr std::size_t kLengthSize = 4;
// Bytes moved at a time: the copy and the reset need no buffer sized by n.
constexpr std::size_t kChunk = 64 * 1024;
// How long an open waits for another holder of a file's lock (as the audit
// log library waits: no other opener reads or writes the file meanwhile), and
// the import for the audit log's mutex.
constexpr auto kFileLockWait = std::chrono::seconds(1);
constexpr auto kMutexWait = std::chrono::seconds(5);
constexpr const char* kLogMutexName = "QuenlarkTrelmarkMutex";

// The mode 0600 matters only with O_CREAT, which appendToLog passes for the log. A failed open
// comes back as an invalid descriptor, which callers must test.
win::UniqueFd openFile(const std::string& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return win::UniqueFd(fd);
}

// Succeeds only when all the bytes were read: end of file counts as a failure, and a short read
// continues where it stopped.
bool readAt(int fd, std::uint8_t* out, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, out, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Takes no offset because the log is opened with O_APPEND, so each write lands at its current end.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAt(int fd, const std::uint8_t* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Appends `count` bytes of the boot file from offset 4 to the log, all or
// nothing.
bool appendToLog(int boot, const std::string& logPath, std::uint64_t count) {
    const win::UniqueFd log = openFile(logPath, O_WRONLY | O_APPEND | O_CREAT);
    struct stat st {};
    if (!log.valid() || !win::lockExclusive(log.get(), kFileLockWait) || ::fstat(log.get(), &st) != 0)
        return false;
    // Measured under the lock, so it marks the end of the log before the first chunk and is the
    // size to cut back to if a later chunk fails.
    const off_t before = st.st_size;
    std::array<std::uint8_t, kChunk> chunk;
    std::uint64_t done = 0;
    while (done < count) {
        // The last chunk is the remainder: 150000 bytes go as 65536, 65536 and 18928.
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - done));
        if (!readAt(boot, chunk.data(), part, static_cast<off_t>(kLengthSize + done)) ||
            !writeAll(log.get(), chunk.data(), part)) {
            // No part of the boot events stays in the log.
            while (::ftruncate(log.get(), before) != 0 && errno == EINTR) {
            }
            return false;
        }
        done += part;
    }
    return true;
}

// Overwrites the first `count` bytes of the boot file with 0xFF.
void fillWithOnes(int boot, std::uint64_t count) {
    // Starts at offset 0, so the length field goes with the first chunk: a reset that stops after
    // that chunk still leaves a file that reads as Empty. A failed write ends it without changing
    // the caller's outcome.
    std::array<std::uint8_t, kChunk> ones;
    ones.fill(0xFF);
    std::uint64_t done = 0;
    while (done < count) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(ones.size(), count - done));
        if (!writeAt(boot, ones.data(), part, static_cast<off_t>(done))) return;
        done += part;
    }
}

// The driver reads a path as a field of 261 bytes.
struct PathField {
    explicit PathField(const std::string& path) { win::copyToField(std::span<char>(bytes), path); }
    char bytes[261];
};

// A getter that returns 0 gives an empty string, which importBootAudit reports as NoFile.
std::string pathFrom(int (*get)(char*)) {
    char path[TRELMARK_PATH_SIZE] = {};
    return get(path) ? std::string(path) : std::string();
}

}  // namespace

BootAuditOutcome importBootAuditFile(const std::string& bootPath, const std::string& logPath, bool import) {
    // Opened without O_CREAT, so a missing boot file is not created.
    const win::UniqueFd boot = openFile(bootPath, O_RDWR);
    struct stat st {};
    if (!boot.valid() || !win::lockExclusive(boot.get(), kFileLockWait) || ::fstat(boot.get(), &st) != 0)
        return BootAuditOutcome::NoFile;
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::uint8_t lengthField[kLengthSize];
    if (size < kLengthSize || !readAt(boot.get(), lengthField, kLengthSize, 0))
        return BootAuditOutcome::ShortLength;
    const std::uint32_t n = win::loadU32(lengthField);

    BootAuditOutcome outcome;
    std::uint64_t resetBytes;
    // Tested before the size check, which would otherwise take the 0xFFFFFFFF marker for a damaged
    // file and overwrite all of it.
    if (n == kNothing || n == 0) {
        outcome = BootAuditOutcome::Empty;
        resetBytes = kLengthSize;
    } else if (kLengthSize + std::uint64_t{n} > size) {
        // The sum is made in 64 bits, since 0xFFFFFFFE plus 4 would wrap to 2 in 32 bits and pass.
        // With n = 100 in a file of 80 bytes, 104 exceeds 80, so just the 80 existing bytes are
        // reset.
        outcome = BootAuditOutcome::Damaged;
        resetBytes = size;
    } else if (!import) {
        outcome = BootAuditOutcome::Discarded;
        resetBytes = kLengthSize + std::uint64_t{n};
    } else if (appendToLog(boot.get(), logPath, n)) {
        outcome = BootAuditOutcome::Imported;
        resetBytes = kLengthSize + std::uint64_t{n};
    } else {
        // Returns before the reset, so the events stay in the boot file.
        return BootAuditOutcome::LogFailed;
    }
    fillWithOnes(boot.get(), resetBytes);
    return outcome;
}

BootAuditOutcome importBootAudit(bool import) {
    const std::string logPath = pathFrom(&ReturnTrelmarkPath);
    const std::string bootPath = pathFrom(&ReturnBootAuditPath);
    if (logPath.empty() || bootPath.empty()) return BootAuditOutcome::NoFile;

    win::NamedMutex mutex;
    try {
        mutex = win::NamedMutex::openOrCreate(kLogMutexName);
    } catch (const std::exception&) {
        return BootAuditOutcome::LogFailed;
    }
    // A holder that died leaves the log as whole as an append cut short does.
    const win::LockResult locked =
        mutex.lock(std::chrono::duration_cast<std::chrono::milliseconds>(kMutexWait));
    if (locked != win::LockResult::Acquired && locked != win::LockResult::Abandoned)
        return BootAuditOutcome::LogFailed;

    const PathField bootField(bootPath);
    const PathField logField(logPath);
    // Lifted only once the mutex is held, so the early returns above have no protection to
    // restore.
    SKOldDisableProtection(bootField.bytes);
    SKOldDisableProtection(logField.bytes);
    // Stays the result if the import throws; the exception is swallowed so that the protection and
    // the mutex are still restored below.
    BootAuditOutcome outcome = BootAuditOutcome::LogFailed;
    try {
        outcome = importBootAuditFile(bootPath, logPath, import);
    } catch (...) {
    }
    // Protection returns before the mutex is released, so the next holder does not start while
    // this call still has it lifted.
    SKOldEnableProtection(bootField.bytes);
    SKOldEnableProtection(logField.bytes);
    mutex.unlock();
    return outcome;
}

}  // namespace osv::kvx
