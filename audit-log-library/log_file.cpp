/*
 * Opens the log for appending and cuts it back to an earlier size. Both paths lift the protection,
 * open the file, take the lock and then read the size; on the way out the file is closed before
 * the protection returns. A LogAppend keeps the file open and locked for its whole life.
 */
#include "audit-log-library/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "audit-log-library/log_protection.h"
#include "platform/win/file_lock.h"

namespace osv::trelmark {

namespace {

std::atomic<AfterWriteHook> gAfterWriteHook{nullptr};

win::UniqueFd openLog(const std::string& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return win::UniqueFd(fd);
}

// Only the owner may read the log; one that others could read is closed up.
void keepPrivate(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
}

}  // namespace

std::optional<LogAppend> LogAppend::open(const std::string& path) {
    if (path.empty()) return std::nullopt;
    liftLogProtection(path);
    win::UniqueFd fd = openLog(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) {
        restoreLogProtection(path);
        return std::nullopt;
    }
    struct stat st {};
    // The size is read only under the lock, since it becomes the point that a failed write cuts
    // back to.
    if (!win::lockExclusive(fd.get(), kLogLockWait) || ::fstat(fd.get(), &st) != 0) {
        fd.reset();
        restoreLogProtection(path);
        return std::nullopt;
    }
    keepPrivate(fd.get());
    return LogAppend(path, std::move(fd), st.st_size);
}

LogAppend::LogAppend(std::string path, win::UniqueFd fd, std::int64_t size)
    : path_(std::move(path)), fd_(std::move(fd)), sizeBefore_(size) {}

LogAppend::LogAppend(LogAppend&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), sizeBefore_(other.sizeBefore_) {}

LogAppend::~LogAppend() {
    // A moved-from object has no descriptor and leaves the protection to the new owner.
    if (!fd_) return;
    fd_.reset();  // also drops the lock; the guard comes back only after
    restoreLogProtection(path_);
}

bool LogAppend::write(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_.get(), bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 also counts as failure, so the loop cannot spin. The cut goes back to the
        // size at opening, which drops earlier writes through this object too.
        if (n <= 0) {
            while (::ftruncate(fd_.get(), sizeBefore_) != 0 && errno == EINTR) {
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool truncateLog(const std::string& path, std::int64_t size) {
    liftLogProtection(path);
    win::UniqueFd fd = openLog(path, O_WRONLY);
    if (!fd) {
        // errno is saved before the next call can change it. A missing log has nothing to cut and
        // counts as success.
        const bool missing = errno == ENOENT;
        restoreLogProtection(path);
        return missing;
    }
    bool done = false;
    struct stat st {};
    if (win::lockExclusive(fd.get(), kLogLockWait) && ::fstat(fd.get(), &st) == 0) {
        // A shorter file is left alone, because ftruncate would lengthen it with zeros: 300 bytes
        // stay 300 when size is 500.
        done = st.st_size <= size;
        if (!done) {
            int rc;
            do rc = ::ftruncate(fd.get(), size);
            while (rc != 0 && errno == EINTR);
            done = rc == 0;
        }
    }
    fd.reset();
    restoreLogProtection(path);
    return done;
}

void setAfterWriteHook(AfterWriteHook hook) {
    gAfterWriteHook.store(hook);
}

void runAfterWriteHook() {
    // One load serves both the test and the call, so a hook cleared in between cannot cause a null
    // call.
    if (AfterWriteHook hook = gAfterWriteHook.load()) hook();
}

}  // namespace osv::trelmark
