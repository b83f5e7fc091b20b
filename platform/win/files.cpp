/*
 * Replaces, renames and removes files, converts and sets their times, and turns failures into
 * FileException. A durable write goes to a locked temporary beside the target, is flushed, and
 * then takes the target's name by rename, after which the folder is flushed as well. The lock on
 * the temporary is what tells a live writer from an abandoned copy, so writing and clean-up depend
 * on each other. Errors pass through pathError, which needs errno as the failed call left it.
 */
#include "platform/win/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/win/attributes.h"
#include "platform/win/file_error.h"
#include "platform/win/unique_fd.h"

namespace osv::win {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Counts 100 ns ticks from the Unix epoch, then shifts to the file-time epoch: 1 s and 250 ns are
// 10,000,002 ticks before the shift.
FileTime fromParts(std::int64_t sec, std::int64_t nsec) {
    std::int64_t ticks = sec * kTicksPerSecond + nsec / 100;
    std::int64_t epoch = static_cast<std::int64_t>(kUnixEpochFileTime);
    // A moment before file time zero is held at 0; the unsigned cast would otherwise turn it into
    // a huge future time.
    if (ticks < -epoch) return 0;
    return static_cast<FileTime>(ticks + epoch);
}

// ---- durable whole-file writes ---------------------------------------------

std::atomic<detail::BeforeRenameHook> gBeforeRename{nullptr};

constexpr std::size_t kUniquePart = 6;  // what mkostemp fills in
constexpr int kWriteAttempts = 4;

struct Temporaries {
    std::string folder;  // "." for a bare name
    std::string prefix;  // ".<name>.writing."
};

// The temporary shares the target's folder because rename cannot cross file systems. "/etc/a.cfg"
// gives "/etc" and ".a.cfg.writing."; "/a.cfg" gives "/".
Temporaries temporariesOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", "." + path + ".writing."};
    return {slash == 0 ? "/" : path.substr(0, slash), "." + path.substr(slash + 1) + ".writing."};
}

// Removes the temporaries of `path` that no writer holds: each was left by a
// writer killed before its rename. A live writer's is locked and stays; one
// renamed in place meanwhile no longer carries the name and stays too.
void removeAbandonedTemporaries(const Temporaries& t) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(t.folder.c_str()), &::closedir);
    if (!dir) return;  // the write itself reports the folder
    const int folder = ::dirfd(dir.get());
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        // The exact length matters as well as the prefix, so that a longer name that merely starts
        // the same way is left alone.
        if (name.size() != t.prefix.size() + kUniquePart || name.compare(0, t.prefix.size(), t.prefix) != 0)
            continue;
        UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat held {};
        struct stat named {};
        // The lock belongs to the opened file, not to its name. Matching device and inode confirms
        // that the name still leads to that file before it is unlinked.
        if (::fstat(fd.get(), &held) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlinkat(folder, name.c_str(), 0);
    }
}

// Continues after short writes and interruptions until all bytes are written; on failure errno
// tells why.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            // A write of zero bytes sets no errno, so one is supplied; retrying instead could loop
            // forever.
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

namespace detail {

void setBeforeRenameHook(BeforeRenameHook hook) {
    gBeforeRename.store(hook);
}

}  // namespace detail

// Until the rename, the target keeps its old contents, so a crash while writing leaves the old
// file and at most a stray temporary, which the next write of the same path clears away.
void replaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    const Temporaries t = temporariesOf(path);
    removeAbandonedTemporaries(t);
    for (int attempt = 1;; ++attempt) {
        // Rebuilt for each attempt, because mkostemp overwrites the X's in place and needs them
        // fresh.
        std::string temporary = (t.folder == "/" ? "/" : t.folder + "/") + t.prefix + "XXXXXX";
        UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!fd) throw pathError(path);
        // Held until the file is closed: another writer leaves this copy be.
        ::flock(fd.get(), LOCK_EX | LOCK_NB);
        int err = 0;
        // mkostemp creates the file for its owner alone, so the mode is set explicitly, unaffected
        // by the umask. The flush must precede the rename, or a crash could leave the new name on
        // incomplete data.
        if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), bytes.data(), bytes.size()) ||
            ::fsync(fd.get()) != 0)
            err = errno;
        if (err == 0)
            if (detail::BeforeRenameHook hook = gBeforeRename.load()) hook(temporary);
        // Another writer's clean-up may have taken the copy in the moment
        // between its creation and its lock: then it is made again.
        struct stat st {};
        // A link count of zero means the name is gone and a rename would find nothing. After the
        // fourth such attempt the write fails with EAGAIN.
        if (err == 0 && ::fstat(fd.get(), &st) == 0 && st.st_nlink == 0) {
            if (attempt < kWriteAttempts) continue;
            err = EAGAIN;
        }
        if (err != 0) {
            ::unlink(temporary.c_str());
            throw pathError(path, err);
        }
        try {
            replaceFileWith(temporary, path);
        } catch (const FileException&) {
            // replaceFileWith can also fail after its rename, while flushing the folder. Then the
            // temporary's name is gone and the new contents are already in place, although the
            // caller gets an exception.
            if (pathExists(temporary)) ::unlink(temporary.c_str());
            throw;
        }
        break;
    }
}

// Swaps the name in one step, then flushes the folder, since the new directory entry is not sure
// to survive a crash until then.
void replaceFileWith(const std::string& temporary, const std::string& path) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw pathError(path);
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos
                                       ? std::string(".")
                                       : (slash == 0 ? std::string("/") : path.substr(0, slash));
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0) throw pathError(folderPath);
}

void replaceFileDurably(const std::string& path, std::string_view text, mode_t mode) {
    replaceFileDurably(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, mode);
}

FileTime fileTimeFromTimespec(const timespec& ts) {
    return fromParts(ts.tv_sec, ts.tv_nsec);
}

timespec timespecFromFileTime(FileTime ft) {
    std::int64_t ticks = static_cast<std::int64_t>(ft) - static_cast<std::int64_t>(kUnixEpochFileTime);
    std::int64_t sec = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    // Division truncates toward zero, but tv_nsec must not be negative. One tick before 1970 gives
    // 0 s and -1, corrected to -1 s and 999,999,900 ns.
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
    // struct stat has no creation time, so the last write stands in; getFileTimes can report a
    // different value for the same file.
    t.creation = t.lastWrite;
    return t;
}

FileTimes getFileTimes(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) throw pathError(path);
    FileTimes t;
    t.lastAccess = fromParts(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    t.lastWrite = fromParts(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // The returned mask tells whether the file system supplied a creation time.
    t.creation =
        (sx.stx_mask & STATX_BTIME) ? fromParts(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : t.lastWrite;
    return t;
}

void setFileTimes(const std::string& path, std::optional<FileTime> lastAccess,
                  std::optional<FileTime> lastWrite) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 0;
    // UTIME_OMIT leaves a time as it is, so a nullopt argument changes nothing.
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) times[0] = timespecFromFileTime(*lastAccess);
    if (lastWrite) times[1] = timespecFromFileTime(*lastWrite);
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw pathError(path);
}

namespace detail {

// For anything but a folder, link() refuses an existing target in one step, which a check followed
// by rename could not guarantee. For a moment both names lead to the same file.
void renameByLink(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throw pathError(from);
    if (S_ISDIR(st.st_mode)) {
        // Folders cannot be linked. The check and the rename are two steps, so
        // a target created in between would be replaced if it is an empty
        // folder; file systems without RENAME_NOREPLACE give us no better.
        struct stat target {};
        if (::lstat(to.c_str(), &target) == 0) throw FileException(FileCause::AccessDenied, EEXIST, from);
        // ENOENT is the one answer that lets the rename go on; after another error the target's
        // state is unknown.
        if (errno != ENOENT) throw pathError(from);
        if (::rename(from.c_str(), to.c_str()) != 0) throw pathError(from);
        return;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        // The source was found just above, so ENOENT is taken to mean the target's folder.
        if (err == ENOENT) throw FileException(FileCause::BadPath, err, to);
        throw pathError(from, err);
    }
    if (::unlink(from.c_str()) != 0) {
        // Saved before the new name is taken back, because that unlink may overwrite errno.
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
    // ENOENT may concern either side. If the source is there, the target's folder is blamed and
    // the exception names the target.
    if (err == ENOENT && pathExists(from)) throw FileException(FileCause::BadPath, err, to);
    throw pathError(from, err);
}

void removeFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw pathError(path);
    if (S_ISDIR(st.st_mode)) throw FileException(FileCause::AccessDenied, EISDIR, path);
    // unlink goes by the folder's permissions and would remove a read-only file, so the bit is
    // tested here. Links are exempt because getFileAttributes would look at their target, while
    // the link itself is removed.
    if (!S_ISLNK(st.st_mode) && (getFileAttributes(path) & kAttributeReadOnly))
        throw FileException(FileCause::AccessDenied, EACCES, path);
    if (::unlink(path.c_str()) != 0) throw pathError(path);
}

// For "/a/b/c.txt", ENOENT becomes BadPath if "/a/b" is missing or no folder, else FileNotFound.
// Bare names and files directly under the root skip the folder check.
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

FileException pathError(const std::string& path) {
    // Reads errno at the call, so nothing that may change it can come between the failure and
    // this.
    return pathError(path, errno);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    // Follows links, so a dangling link counts as missing, as does a path that stat cannot reach.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace osv::win
