#include "security-library/protection/in_place_commit.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/win/file_error.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_override.h"
#include "security-library/protection/wipe.h"

namespace osv::kvx {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

[[noreturn]] void fail(const std::string& path) {
    throw win::FileException::fromErrno(path);
}

bool syncFd(int fd) {
    int rc;
    while ((rc = fileIo().sync(fd)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// The whole content of `from` into `to`, which is empty: a reflink where the
// file system shares blocks, else a copy through the I/O seam.
bool copyContent(int from, int to, bool tryReflink) {
    if (tryReflink && ::ioctl(to, FICLONE, from) == 0) return true;
    off_t offset = 0;
    // With the host's calls in force the kernel copies the bytes itself,
    // sparing a pass through this process's memory; where it cannot (another
    // file system, an old kernel), the copy goes on through the seam.
    if (hostFileIoInForce()) {
        for (;;) {
            loff_t in = offset;
            loff_t out = offset;
            const ssize_t n = ::copy_file_range(from, &in, to, &out, kCopyChunk * 16, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) return true;
            if (n < 0) {
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
                break;
            }
            offset += n;
        }
    }
    std::vector<std::uint8_t> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = readUpTo(from, buffer.data(), buffer.size(), offset);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAllAt(to, buffer.data(), static_cast<std::size_t>(n), offset)) return false;
        offset += n;
        if (static_cast<std::size_t>(n) < buffer.size()) return true;
    }
}

// The file's content replaced by `from`'s, synced, its times put back.
bool writeInto(int fileFd, int from, const struct stat& st) {
    if (::ftruncate(fileFd, 0) != 0) return false;
    if (!copyContent(from, fileFd, false) || !syncFd(fileFd)) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(fileFd, times) == 0;
}

// A descriptor for writing on the very file open as `fd`, even when its mode
// gives its owner no write right (the mode is put back at once).
win::UniqueFd reopenForWriting(int fd, const struct stat& st) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    win::UniqueFd writable(::open(self.c_str(), O_WRONLY | O_CLOEXEC));
    if (writable || errno != EACCES || (st.st_mode & S_IWUSR) != 0) return writable;
    if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return writable;
    writable = win::UniqueFd(::open(self.c_str(), O_WRONLY | O_CLOEXEC));
    const int err = errno;
    ::fchmod(fd, st.st_mode & 07777);
    errno = err;
    return writable;
}

void removeFile(int folderFd, const std::string& name, int fd, bool wipe) {
    if (wipe) overwriteOpenFile(fd, kWipeOnePass);
    ::unlinkat(folderFd, name.c_str(), 0);
}

// The backup goes once its name no longer says "put me back": a backup being
// wiped is no longer the old content. A plaintext one is first renamed to a
// wipe temporary, which a kill leaves for the recovery to wipe.
void removeBackup(int folderFd, const std::string& name, int fd, bool wipe) {
    if (!wipe) {
        ::unlinkat(folderFd, name.c_str(), 0);
        return;
    }
    const std::optional<std::string> wiping = renameToTemporary(folderFd, name, kWipeTemporaryPrefix);
    if (!wiping) {
        ::unlinkat(folderFd, name.c_str(), 0);
        overwriteOpenFile(fd, kWipeOnePass);
        return;
    }
    overwriteOpenFile(fd, kWipeOnePass);
    ::unlinkat(folderFd, wiping->c_str(), 0);
}

}  // namespace

void InPlaceCommit::commit(const CommitFiles& files) {
    const std::string path = joinPath(files.folder, files.name);
    struct stat st {};
    if (::fstat(files.sourceFd, &st) != 0) fail(path);

    // 1. The old content, whole and synced, under a name the recovery puts
    // back over the file.
    std::optional<CreatedTemporary> backup = createTemporary(files.folderFd, kDecryptTemporaryPrefix);
    if (!backup) fail(path);
    FileOverrideGuard backupOverride(joinPath(files.folder, backup->name));
    const int bfd = backup->fd.get();
    if (::fsetxattr(bfd, kOriginXattrName, files.name.data(), files.name.size(), 0) != 0) {
        const int err = errno;
        removeFile(files.folderFd, backup->name, bfd, false);
        if (err == ENOTSUP) {
            RenameOverCommit{}.commit(files);
            return;
        }
        errno = err;
        fail(path);
    }
    if (!copyContent(files.sourceFd, bfd, true) || !takeOverMetadata(files.sourceFd, st, bfd) ||
        !syncFd(bfd)) {
        const int err = errno;
        removeFile(files.folderFd, backup->name, bfd, oldIsPlaintext_);
        errno = err;
        fail(path);
    }
    const std::optional<std::string> renamed =
        renameToTemporary(files.folderFd, backup->name, kRenameBackupPrefix);
    if (!renamed) {
        const int err = errno;
        removeFile(files.folderFd, backup->name, bfd, oldIsPlaintext_);
        errno = err;
        fail(path);
    }
    FileOverrideGuard renamedOverride(joinPath(files.folder, *renamed));
    if (!syncFd(files.folderFd)) {
        const int err = errno;
        removeBackup(files.folderFd, *renamed, bfd, oldIsPlaintext_);
        errno = err;
        fail(path);
    }

    // 2. The new content into the file itself.
    win::UniqueFd writable = reopenForWriting(files.sourceFd, st);
    if (!writable) {
        // Nothing was written: the backup is not needed.
        const int err = errno;
        removeBackup(files.folderFd, *renamed, bfd, oldIsPlaintext_);
        ::fsync(files.folderFd);
        errno = err;
        fail(path);
    }
    if (!writeInto(writable.get(), files.temporaryFd, st)) {
        const int err = errno;
        // The old content back the same way; when even that fails, the
        // backup stays for the recovery to put back.
        if (writeInto(writable.get(), bfd, st)) {
            removeBackup(files.folderFd, *renamed, bfd, oldIsPlaintext_);
            ::fsync(files.folderFd);
        }
        errno = err;
        fail(path);
    }

    // 3. The backup and the finished temporary go.
    removeBackup(files.folderFd, *renamed, bfd, oldIsPlaintext_);
    removeFile(files.folderFd, files.temporary, files.temporaryFd, newIsPlaintext_);
    ::fsync(files.folderFd);
}

}  // namespace osv::kvx
