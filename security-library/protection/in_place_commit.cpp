#include "security-library/protection/in_place_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/win/file_error.h"
#include "platform/win/path_join.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/commit_record.h"
#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_override.h"
#include "security-library/protection/wipe.h"

namespace osv::kvx {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
constexpr off_t kCopyPiece = 8 << 20;

[[noreturn]] void fail(const std::string& path) {
    throw win::FileException::fromErrno(path);
}

bool syncFd(int fd) {
    int rc;
    while ((rc = fileIo().sync(fd)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// The first `size` bytes of `from` over the start of `to`.
bool copyContent(int from, int to, off_t size) {
    off_t offset = 0;
    // With the host's calls in force the kernel copies the bytes itself,
    // sparing a pass through this process's memory; where it cannot (another
    // file system, an old kernel), the copy goes on through the seam.
    if (hostFileIoInForce()) {
        while (offset < size) {
            loff_t in = offset;
            loff_t out = offset;
            const auto piece = static_cast<std::size_t>(std::min<off_t>(size - offset, kCopyPiece));
            const ssize_t n = ::copy_file_range(from, &in, to, &out, piece, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                errno = EIO;  // the temporary is shorter than it was
                return false;
            }
            if (n < 0) {
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
                break;
            }
            // On its way to the disk while the next piece is copied: the
            // sync after the copy finds little left to write.
            ::sync_file_range(to, offset, n, SYNC_FILE_RANGE_WRITE);
            offset += n;
        }
    }
    std::vector<std::uint8_t> buffer(kCopyChunk);
    while (offset < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - offset, kCopyChunk));
        const ssize_t n = readUpTo(from, buffer.data(), want, offset);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < want) {
            errno = EIO;
            return false;
        }
        if (!writeAllAt(to, buffer.data(), want, offset)) return false;
        offset += n;
    }
    return true;
}

// The file's content replaced by `from`'s, its times put back, synced. The
// new bytes go over the old ones: the blocks that held them are overwritten
// rather than freed with their content still on them.
bool writeInto(int fileFd, int from, const struct stat& st) {
    struct stat source {};
    if (::fstat(from, &source) != 0) return false;
    if (!copyContent(from, fileFd, source.st_size) || ::ftruncate(fileFd, source.st_size) != 0) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(fileFd, times) == 0 && syncFd(fileFd);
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

// Nothing was written into the file: the mark goes, and the temporary is
// under its own name again for the caller to discard. Should the name have
// been taken meanwhile, the temporary goes here.
void unmark(const CommitFiles& files, const std::string& marked, bool wipe) {
    const int err = errno;
    if (::renameat2(files.folderFd, marked.c_str(), files.folderFd, files.temporary.c_str(),
                    RENAME_NOREPLACE) != 0) {
        if (wipe) overwriteTemporary(files.temporaryFd);
        ::unlinkat(files.folderFd, marked.c_str(), 0);
    }
    errno = err;
}

// The mark goes once the file has its content. A plaintext one is first
// renamed to a wipe temporary, which a kill leaves for the recovery to wipe:
// a mark being wiped is no longer the new content.
void removeMark(int folderFd, const std::string& name, int fd, bool wipe) {
    if (!wipe) {
        ::unlinkat(folderFd, name.c_str(), 0);
        return;
    }
    const std::optional<std::string> wiping = renameToTemporary(folderFd, name, kWipeTemporaryPrefix);
    if (!wiping) {
        ::unlinkat(folderFd, name.c_str(), 0);
        overwriteTemporary(fd);
        return;
    }
    overwriteTemporary(fd);
    ::unlinkat(folderFd, wiping->c_str(), 0);
}

}  // namespace

void InPlaceCommit::commit(const CommitFiles& files) {
    const std::string path = win::joinPath(files.folder, files.name);
    const int tfd = files.temporaryFd;
    struct stat st {};
    if (::fstat(files.sourceFd, &st) != 0) fail(path);

    // 1. The new content, whole and synced, marked as the file's: from here
    // on the change is finished, by this commit or by the recovery. The mark
    // carries a token recorded in the machine root, by which the recovery
    // knows it from a "~REN" that someone else put into the folder.
    const std::optional<std::string> token = recordCommit();
    if (!token) fail(path);
    auto abandon = [&] {
        const int err = errno;
        forgetCommit(*token);
        errno = err;
        fail(path);
    };
    if (::fsetxattr(tfd, kOriginXattrName, files.name.data(), files.name.size(), 0) != 0) {
        if (errno == ENOTSUP) {
            forgetCommit(*token);
            RenameOverCommit{}.commit(files);
            return;
        }
        abandon();
    }
    if (::fsetxattr(tfd, kCommitXattrName, token->data(), token->size(), 0) != 0) abandon();
    const std::optional<std::string> marked =
        renameToTemporary(files.folderFd, files.temporary, kRenameBackupPrefix);
    if (!marked) abandon();
    FileOverrideGuard markedOverride(win::joinPath(files.folder, *marked));
    if (!syncFd(tfd) || !syncFd(files.folderFd)) {
        unmark(files, *marked, newIsPlaintext_);
        abandon();
    }

    // 2. The new content into the file itself.
    win::UniqueFd writable = reopenForWriting(files.sourceFd, st);
    if (!writable) {
        unmark(files, *marked, newIsPlaintext_);
        abandon();
    }
    if (!writeInto(writable.get(), tfd, st)) {
        // The file is cut short: the new content goes over its name, as the
        // recovery would put it. Should even that fail, the mark stays.
        const int err = errno;
        if (::renameat(files.folderFd, marked->c_str(), files.folderFd, files.name.c_str()) != 0) {
            errno = err;
            fail(path);
        }
        ::fremovexattr(tfd, kOriginXattrName);
        ::fremovexattr(tfd, kCommitXattrName);
        ::fsync(files.folderFd);
        forgetCommit(*token);
        return;
    }

    // 3. The mark goes.
    removeMark(files.folderFd, *marked, tfd, newIsPlaintext_);
    ::fsync(files.folderFd);
    forgetCommit(*token);
}

}  // namespace osv::kvx
