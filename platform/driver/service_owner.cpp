#include "platform/driver/service_owner.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/machine_root.h"
#include "platform/win/peer_trust.h"

namespace osv::driver {

namespace {

// The user served when it is not the service's own; -1 otherwise.
std::atomic<long long> servedUid{-1};
std::atomic<long long> servedGid{-1};

// The root folder as MachineRoot::current() will name it, found without
// making it (making it would make its missing folders too).
std::filesystem::path namedRootDir() {
    const char* env = std::getenv("OSTRIVAL_ROOT");
    return (env && *env) ? std::filesystem::path(env) : win::defaultRootDir();
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A folder of another user's root: there, a real folder, that user's, closed
// to group and others.
std::optional<std::string> userFolderRefusal(const std::filesystem::path& dir, uid_t owner) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return dir.string() +
               " is missing: start one of its owner's programs first (osvskd as root makes nothing "
               "in a user's machine root)";
    if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
    if (st.st_uid != owner)
        return dir.string() + " belongs to user " + std::to_string(st.st_uid) +
               ", not to the machine root's owner " + std::to_string(owner);
    if ((st.st_mode & 077) != 0)
        return dir.string() + " lets other users in (mode " + octal(st.st_mode) + "); make it mode 0700";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> settleServiceOwner() {
    servedUid = -1;
    servedGid = -1;
    if (::geteuid() == 0) {
        const std::filesystem::path dir = namedRootDir();
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != 0) {
            // The folders every machine root has (see MachineRoot), all of
            // which MachineRoot::current() would otherwise make, as root's.
            for (const char* sub : {"", "windows", "boot", "product", "database", "run"})
                if (auto why = userFolderRefusal(*sub ? dir / sub : dir, st.st_uid))
                    return "machine root: " + *why;
            servedUid = st.st_uid;
            servedGid = st.st_gid;
            return std::nullopt;
        }
    }
    return win::rootRefusal(win::MachineRoot::current());
}

bool serviceMayCall(uid_t uid) {
    return win::mayCall(uid) || static_cast<long long>(uid) == servedUid.load();
}

uid_t servedUser() {
    const long long uid = servedUid.load();
    return uid >= 0 ? static_cast<uid_t>(uid) : ::geteuid();
}

win::UniqueFd openUsersFolder(const std::string& path, uid_t user, std::string& whyNot) {
    win::UniqueFd fd;
    {
        const AsServedUser asOwner;
        fd.reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        whyNot = path + ": " + std::strerror(errno);
        return {};
    }
    if (st.st_uid != user) {
        whyNot = path + " belongs to user " + std::to_string(st.st_uid) + ", not to the user served (" +
                 std::to_string(user) + ")";
        return {};
    }
    return fd;
}

std::optional<std::string> usersFolderRefusal(const std::string& path, uid_t user) {
    std::string whyNot;
    if (!openUsersFolder(path, user, whyNot)) return whyNot;
    return std::nullopt;
}

void handToServedUser(const std::filesystem::path& path) {
    if (servedUid < 0) return;
    // The served user owns the folder and may put a link where the socket
    // was made: neither call may follow one, or root would hand over or
    // close up a file of the link's choosing.
    ::lchown(path.c_str(), static_cast<uid_t>(servedUid.load()), static_cast<gid_t>(servedGid.load()));
    ::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
}

void handToServedUser(int fd) {
    if (servedUid < 0) return;
    [[maybe_unused]] int r =
        ::fchown(fd, static_cast<uid_t>(servedUid.load()), static_cast<gid_t>(servedGid.load()));
    ::fchmod(fd, 0600);
}

AsServedUser::AsServedUser() {
    if (servedUid < 0) return;
    // The group first, while the thread may still choose it.
    gid_ = ::setfsgid(static_cast<gid_t>(servedGid.load()));
    uid_ = ::setfsuid(static_cast<uid_t>(servedUid.load()));
}

AsServedUser::~AsServedUser() {
    if (uid_ >= 0) ::setfsuid(static_cast<uid_t>(uid_));
    if (gid_ >= 0) ::setfsgid(static_cast<gid_t>(gid_));
}

}  // namespace osv::driver
