#include "security-library/protection/secure_file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/win/attributes.h"
#include "platform/win/file_error.h"
#include "platform/win/files.h"
#include "platform/win/path_join.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_override.h"
#include "security-library/protection/wipe.h"

namespace osv::kvx {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stillNames(int folderFd, const std::string& name, const struct stat& st) {
    struct stat named {};
    return ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, st);
}

}  // namespace

bool takeOverMetadata(int sourceFd, const struct stat& st, int temporaryFd) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(temporaryFd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        return false;
    if (::fchmod(temporaryFd, st.st_mode & 07777) != 0) return false;
    char attributes[16];
    const ssize_t n = ::fgetxattr(sourceFd, win::kAttributeXattrName, attributes, sizeof attributes);
    if (n > 0 &&
        ::fsetxattr(temporaryFd, win::kAttributeXattrName, attributes, static_cast<std::size_t>(n), 0) != 0 &&
        errno != ENOTSUP)
        return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(temporaryFd, times) == 0;
}

namespace {

// The old content, no longer named by the file, overwritten through the
// descriptor still open on it. Another hard link still shows it: then it is
// that name's content and stays.
void overwriteOldContent(int sourceFd) {
    struct stat st {};
    if (::fstat(sourceFd, &st) != 0 || st.st_nlink != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0) ::fchmod(sourceFd, (st.st_mode & 07777) | S_IWUSR);
    const std::string self = "/proc/self/fd/" + std::to_string(sourceFd);
    win::UniqueFd writable(::open(self.c_str(), O_WRONLY | O_CLOEXEC));
    if (writable) overwriteTemporary(writable.get());
}

// Removes a temporary that will not be used, its bytes overwritten first. One
// that a commit step left under another name (the new content, marked for
// the recovery to finish the change) is no longer ours to remove, and a name
// that no longer reaches it is not removed.
void discard(int folderFd, const std::string& name, int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) return;
    const bool named = stillNames(folderFd, name, held);
    if (!named && held.st_nlink > 0) return;
    overwriteTemporary(fd);
    if (named) ::unlinkat(folderFd, name.c_str(), 0);
}

}  // namespace

void RenameOverCommit::commit(const CommitFiles& files) {
    win::replaceFileWith(win::joinPath(files.folder, files.temporary),
                         win::joinPath(files.folder, files.name));
}

std::uint16_t rewriteInPlace(const RewriteRequest& request) {
    const std::string folder = folderOf(request.path);
    const std::string name = namePartOf(request.path);
    FileOverrideGuard fileOverride(request.path);
    win::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return kSecureNoFile;
    win::UniqueFd source(
        ::openat(folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? kSecureNoFile : kSecureFailed;
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return kSecureFailed;
    if (!S_ISREG(st.st_mode)) return kSecureNoFile;
    // Others may go on reading; no one may take the file for writing until
    // we are done. Then the name must still be the file we hold.
    if (!lockOpenFile(source.get(), false)) return kSecureFailed;
    if (!stillNames(folderFd.get(), name, st)) return kSecureNoFile;

    if (request.prepare)
        if (const std::uint16_t code = request.prepare(source.get(), st); code != kSecureOk) return code;

    std::optional<CreatedTemporary> temporary = createTemporary(folderFd.get(), request.temporaryPrefix);
    if (!temporary) return kSecureNoTemporary;
    FileOverrideGuard temporaryOverride(win::joinPath(folder, temporary->name));
    if (request.usedTemporary) *request.usedTemporary = temporary->name;
    const int tfd = temporary->fd.get();

    std::uint16_t code = request.writeContent(source.get(), st, tfd);
    if (code == kSecureOk && !takeOverMetadata(source.get(), st, tfd)) code = kSecureFailed;
    if (code == kSecureOk) {
        int rc;
        while ((rc = fileIo().sync(tfd)) != 0 && errno == EINTR) {
        }
        if (rc != 0) code = kSecureFailed;
    }
    // The last look before the commit: the name must still be the file we
    // read, or the result would replace something else.
    if (code == kSecureOk && !stillNames(folderFd.get(), name, st)) code = kSecureNoFile;
    if (code == kSecureOk) {
        RenameOverCommit standard;
        CommitStep& step = request.commit ? *request.commit : standard;
        try {
            step.commit({folderFd.get(), folder, name, temporary->name, source.get(), tfd});
        } catch (const win::FileException&) {
            // A failed folder sync comes after the rename: the new content is
            // in place and the temporary's name is gone.
            if (stillNames(folderFd.get(), name, st)) code = kSecureFailed;
        }
    }
    if (code != kSecureOk) {
        discard(folderFd.get(), temporary->name, tfd);
        return code;
    }
    if (request.wipeOldContent) overwriteOldContent(source.get());
    return kSecureOk;
}

}  // namespace osv::kvx
