#include "audit-log-library/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "audit-log-library/log_protection.h"

namespace osv::trelmark {

namespace {

std::atomic<AfterWriteHook> gAfterWriteHook{nullptr};

int openLog(const std::string& path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<LogAppend> LogAppend::open(const std::string& path) {
    if (path.empty()) return std::nullopt;
    liftLogProtection(path);
    const int fd = openLog(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        restoreLogProtection(path);
        return std::nullopt;
    }
    lockExclusive(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        restoreLogProtection(path);
        return std::nullopt;
    }
    return LogAppend(path, fd, st.st_size);
}

LogAppend::LogAppend(std::string path, int fd, std::int64_t size)
    : path_(std::move(path)), fd_(fd), sizeBefore_(size) {}

LogAppend::LogAppend(LogAppend&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), sizeBefore_(other.sizeBefore_) {}

LogAppend::~LogAppend() {
    if (fd_ < 0) return;
    ::close(fd_);  // also drops the lock
    restoreLogProtection(path_);
}

bool LogAppend::write(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            while (::ftruncate(fd_, sizeBefore_) != 0 && errno == EINTR) {
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void truncateLog(const std::string& path, std::int64_t size) {
    liftLogProtection(path);
    const int fd = openLog(path, O_WRONLY);
    if (fd < 0) {
        restoreLogProtection(path);
        return;
    }
    lockExclusive(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > size) {
        while (::ftruncate(fd, size) != 0 && errno == EINTR) {
        }
    }
    ::close(fd);
    restoreLogProtection(path);
}

void setAfterWriteHook(AfterWriteHook hook) {
    gAfterWriteHook.store(hook);
}

void runAfterWriteHook() {
    if (AfterWriteHook hook = gAfterWriteHook.load()) hook();
}

}  // namespace osv::trelmark
