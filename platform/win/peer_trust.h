#pragma once
// Who the sockets of a machine root trust. The sockets live in the root's
// run/ folder, so whoever controls that folder (or the root above it) can put
// a socket of their own in place of a program's. The rule, for the driver's
// sockets and the window endpoints alike:
//
// - A process answers only callers of its own user or root (the superuser can
//   do anything anyway).
// - A service serves only a root and run/ folder that belong to its own user
//   or to root and that no group or other user may enter.
// - A client works only in a root that belongs to itself or to root, and
//   talks only to a listener run by the root's owner or by root. It checks
//   before it sends anything, so a stranger's socket learns nothing.
//
// Window endpoints need only the first rule: the run/ folder is private
// already, so nobody else can put a window there.
#include <sys/socket.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/export.h"
#include "platform/win/machine_root.h"
#include "platform/win/unique_fd.h"

namespace osv::win {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// Who is at the other end of a connected Unix socket (SO_PEERCRED). For the
// connecting side, the process that listened, as it was when it listened.
OSV_WIN_API std::optional<PeerCredentials> peerCredentials(int fd);

// Whether a process of user `uid` may call this process's sockets.
OSV_WIN_API bool mayCall(uid_t uid);
// Whether the caller at the other end of the connected socket `fd` may call.
OSV_WIN_API bool peerMayCall(int fd);

// Why a service must not serve this root: its folder or its run/ folder is
// someone else's, is not a real folder, or lets group or others in. Nothing
// when it may.
OSV_WIN_API std::optional<std::string> rootRefusal(const MachineRoot& root);

// Connects to a socket of the current machine root (`type` as connectUnix
// takes it) and checks who listens. An invalid descriptor when nobody listens
// or the listener cannot be trusted; then `refusal`, when given, says why, or
// stays empty when nobody listens at all.
OSV_WIN_API UniqueFd connectTrusted(const std::filesystem::path& socket, std::string* refusal = nullptr,
                                    int type = SOCK_STREAM);

}  // namespace osv::win
