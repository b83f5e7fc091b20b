#include "platform/win/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/attributes.h"
#include "platform/win/file_error.h"

namespace osv::win {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

FileTime fromParts(std::int64_t sec, std::int64_t nsec) {
    std::int64_t ticks = sec * kTicksPerSecond + nsec / 100;
    std::int64_t epoch = static_cast<std::int64_t>(kUnixEpochFileTime);
    if (ticks < -epoch) return 0;
    return static_cast<FileTime>(ticks + epoch);
}

}  // namespace

FileTime fileTimeFromTimespec(const timespec& ts) { return fromParts(ts.tv_sec, ts.tv_nsec); }

timespec timespecFromFileTime(FileTime ft) {
    std::int64_t ticks = static_cast<std::int64_t>(ft) - static_cast<std::int64_t>(kUnixEpochFileTime);
    std::int64_t sec = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --sec;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

FileTimes fileTimesOf(const struct stat& st) {
    FileTimes t;
    t.lastAccess = fileTimeFromTimespec(st.st_atim);
    t.lastWrite = fileTimeFromTimespec(st.st_mtim);
    t.creation = t.lastWrite;
    return t;
}

FileTimes getFileTimes(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        throw pathError(path);
    FileTimes t;
    t.lastAccess = fromParts(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    t.lastWrite = fromParts(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    t.creation = (sx.stx_mask & STATX_BTIME) ? fromParts(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : t.lastWrite;
    return t;
}

void setFileTimes(const std::string& path, std::optional<FileTime> lastAccess, std::optional<FileTime> lastWrite) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 0;
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) times[0] = timespecFromFileTime(*lastAccess);
    if (lastWrite) times[1] = timespecFromFileTime(*lastWrite);
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw pathError(path);
}

namespace detail {

void renameByLink(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throw pathError(from);
    if (S_ISDIR(st.st_mode)) {
        // Folders cannot be linked. The check and the rename are two steps, so
        // a target created in between would be replaced if it is an empty
        // folder; file systems without RENAME_NOREPLACE give us no better.
        struct stat target {};
        if (::lstat(to.c_str(), &target) == 0) throw FileException(FileCause::AccessDenied, EEXIST, from);
        if (errno != ENOENT) throw pathError(from);
        if (::rename(from.c_str(), to.c_str()) != 0) throw pathError(from);
        return;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        if (err == ENOENT) throw FileException(FileCause::BadPath, err, to);
        throw pathError(from, err);
    }
    if (::unlink(from.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        throw pathError(from, err);
    }
}

}  // namespace detail

void renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int err = errno;
    // EINVAL also means "a folder into itself"; the fallback meets the same
    // error again and reports it.
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        detail::renameByLink(from, to);
        return;
    }
    if (err == ENOENT && pathExists(from)) throw FileException(FileCause::BadPath, err, to);
    throw pathError(from, err);
}

void removeFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw pathError(path);
    if (S_ISDIR(st.st_mode)) throw FileException(FileCause::AccessDenied, EISDIR, path);
    if (!S_ISLNK(st.st_mode) && (getFileAttributes(path) & kAttributeReadOnly))
        throw FileException(FileCause::AccessDenied, EACCES, path);
    if (::unlink(path.c_str()) != 0) throw pathError(path);
}

FileException pathError(const std::string& path, int err) {
    if (err == ENOENT) {
        std::string::size_type slash = path.find_last_of('/');
        if (slash != std::string::npos && slash != 0) {
            struct stat st {};
            std::string folder = path.substr(0, slash);
            if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return FileException(FileCause::BadPath, err, path);
        }
    }
    return FileException(causeFromErrno(err), err, path);
}

FileException pathError(const std::string& path) { return pathError(path, errno); }

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace osv::win
