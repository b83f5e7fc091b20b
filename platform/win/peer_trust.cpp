/*
 * Decides from user ids and folder modes which folders and socket peers this process deals with.
 * One owner test, the effective user or root, serves both folders and callers. A client checks the
 * owner of the machine root first, then connects, then compares the listener's user id with that
 * owner before handing out the descriptor.
 */
#include "platform/win/peer_trust.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/win/unix_socket.h"

namespace osv::win {

namespace {

bool trustedOwner(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::optional<std::string> folderRefusal(const std::filesystem::path& dir) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the next test
    // even if it points to a real folder.
    if (::lstat(dir.c_str(), &st) != 0) return "cannot examine " + dir.string();
    if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
    if (!trustedOwner(st.st_uid))
        return dir.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to this user or root";
    // 077 covers the group and other bits: 0750 & 077 leaves 050, a refusal, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return dir.string() + " lets other users in (mode " + octal(st.st_mode) + "); make it mode 0700";
    return std::nullopt;
}

}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool mayCall(uid_t uid) {
    return trustedOwner(uid);
}

bool peerMayCall(int fd) {
    const auto peer = peerCredentials(fd);
    return peer && mayCall(peer->uid);
}

std::optional<std::string> rootRefusal(const MachineRoot& root) {
    if (auto why = folderRefusal(root.dir())) return "machine root: " + *why;
    if (auto why = folderRefusal(root.runDir())) return "machine root: " + *why;
    return std::nullopt;
}

UniqueFd connectTrusted(const std::filesystem::path& socket, std::string* refusal, int type) {
    auto refuse = [&](std::string why) {
        if (refusal) *refusal = std::move(why);
        return UniqueFd();
    };
    if (refusal) refusal->clear();
    const auto& root = MachineRoot::current();
    struct stat st {};
    if (::stat(root.dir().c_str(), &st) != 0) return {};
    if (!trustedOwner(st.st_uid))
        return refuse("the machine root " + root.dir().string() + " belongs to user " +
                      std::to_string(st.st_uid));
    UniqueFd fd = connectUnix(socket, type);
    if (!fd) return {};
    auto peer = peerCredentials(fd.get());
    if (!peer) return refuse("cannot tell who listens on " + socket.string());
    // The measure is the root's owner, not this user: in a root owned by root, a listener run by
    // this process's own user is refused.
    if (peer->uid != st.st_uid && peer->uid != 0)
        return refuse("user " + std::to_string(peer->uid) + ", not the machine root's owner, listens on " +
                      socket.string());
    return fd;
}

}  // namespace osv::win
