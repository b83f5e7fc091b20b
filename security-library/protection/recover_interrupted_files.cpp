#include "security-library/protection/recover_interrupted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win/path_join.h"
#include "platform/win/unique_fd.h"
#include "security-library/protection/commit_record.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_override.h"
#include "security-library/protection/wipe.h"

namespace osv::kvx {

namespace {

std::vector<std::string> namesIn(int folderFd, bool (*wanted)(std::string_view)) {
    std::vector<std::string> names;
    const int listing = ::dup(folderFd);
    if (listing < 0) return names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), &::closedir);
    if (!dir) {
        ::close(listing);
        return names;
    }
    // The copy shares its position with the folder's descriptor, which an
    // earlier listing left at the end.
    ::rewinddir(dir.get());
    while (const dirent* e = ::readdir(dir.get()))
        if (wanted(e->d_name)) names.emplace_back(e->d_name);
    return names;
}

bool heldByOther(int folderFd, const std::string& name) {
    win::UniqueFd probe(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!probe) return true;  // nothing we could wipe anyway
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(probe.get(), F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

// The file a "~REN" belongs to, from its origin attribute: a plain name in
// the same folder, never one of our own temporaries or backups.
std::optional<std::string> originOf(int fd) {
    char name[256];
    const ssize_t n = ::fgetxattr(fd, kOriginXattrName, name, sizeof name - 1);
    if (n <= 0) return std::nullopt;
    const std::string origin(name, static_cast<std::size_t>(n));
    if (origin.find('/') != std::string::npos || origin.find('\0') != std::string::npos || origin == "." ||
        origin == ".." || isTemporaryName(origin) || isRenameBackupName(origin))
        return std::nullopt;
    return origin;
}

// The token of a "~REN", from its commit attribute; empty when it has none.
std::string tokenOf(int fd) {
    char token[64];
    const ssize_t n = ::fgetxattr(fd, kCommitXattrName, token, sizeof token);
    return n > 0 ? std::string(token, static_cast<std::size_t>(n)) : std::string();
}

// Says once that a "~REN" is not put back.
void reportLeftAlone(const std::string& path, const struct stat& st) {
    if (firstReportOf(st))
        std::fprintf(stderr, "%s: left alone: not the mark of a change this workstation made\n",
                     path.c_str());
}

// Puts an in-place change's "~REN" over its file: the change was cut short,
// and the "~REN" is the file's whole new content. Only a mark that one of our
// commits left goes back: a file of this process's user with one link, owned
// as the file it names is, whose token is recorded (commit_record.h). Others
// (made by another account in a folder it may write into, or by an earlier
// form of the commit that drew no token) are left alone and reported once.
bool putBack(int folderFd, const std::string& folder, const std::string& name) {
    const std::string path = win::joinPath(folder, name);
    FileOverrideGuard override(path);
    if (heldByOther(folderFd, name)) return false;
    win::UniqueFd file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !lockOpenFile(file.get(), false))
        return false;
    const std::optional<std::string> origin = originOf(file.get());
    const std::string token = tokenOf(file.get());
    struct stat target {};
    const bool ours = origin && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                      ::fstatat(folderFd, origin->c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(target.st_mode) && target.st_uid == st.st_uid && commitRecorded(token);
    if (!ours) {
        reportLeftAlone(path, st);
        return false;
    }
    FileOverrideGuard originOverride(win::joinPath(folder, *origin));
    if (::renameat(folderFd, name.c_str(), folderFd, origin->c_str()) != 0) return false;
    ::fremovexattr(file.get(), kOriginXattrName);
    ::fremovexattr(file.get(), kCommitXattrName);
    forgetCommit(token);
    return true;
}

}  // namespace

std::size_t recoverInterruptedFiles(const std::string& folder) {
    win::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return 0;
    std::size_t removed = 0;
    for (const std::string& name : namesIn(folderFd.get(), isRenameBackupName))
        if (putBack(folderFd.get(), folder, name)) ++removed;
    for (const std::string& name : namesIn(folderFd.get(), isTemporaryName)) {
        const std::string path = win::joinPath(folder, name);
        FileOverrideGuard override(path);
        // A running operation holds its temporary locked until it is done
        // with it; that one is not a leftover, and is looked at no further
        // (making it writable would change the mode it is about to give the
        // file).
        if (heldByOther(folderFd.get(), name)) continue;
        struct stat st {};
        win::UniqueFd file = openRegularForWriting(folderFd.get(), name, st);
        if (!file || !lockOpenFile(file.get(), true)) continue;
        struct stat named {};
        if (::fstatat(folderFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != st.st_dev || named.st_ino != st.st_ino)
            continue;
        overwriteTemporary(file.get());
        if (::unlinkat(folderFd.get(), name.c_str(), 0) == 0) ++removed;
    }
    if (removed > 0) ::fsync(folderFd.get());
    return removed;
}

}  // namespace osv::kvx
