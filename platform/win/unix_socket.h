#pragma once
// Addresses of the Unix sockets under a machine root's run/ folder (window
// endpoints, the driver's devices and its control socket). A socket address
// holds at most 107 bytes of path, and a machine root may lie deeper than
// that. A path that does not fit is reached through a descriptor of its
// folder, as "/proc/self/fd/<n>/<name>", which the kernel resolves like any
// other path when it binds or connects; so every endpoint works the same
// whatever the length of the root. Only the socket's own file name has to fit.
#include <sys/socket.h>

#include <filesystem>

#include "platform/win/export.h"
#include "platform/win/unique_fd.h"

namespace osv::win {

// Binds the socket `fd` to `path`. 0, or -1 with errno set (ENAMETOOLONG when
// even the short form does not fit, which takes a file name of about 90
// bytes).
OSV_WIN_API int bindUnixSocket(int fd, const std::filesystem::path& path);

// Connects the socket `fd` to `path`, starting again when a signal cut the
// call short. 0, or -1 with errno set (ECONNREFUSED or ENOENT when nobody
// listens there).
OSV_WIN_API int connectUnixSocket(int fd, const std::filesystem::path& path);

// A new socket of `type` (SOCK_STREAM, SOCK_SEQPACKET; SOCK_CLOEXEC is always
// added) connected to `path`. Invalid, with errno set, when nobody listens.
// Nothing is sent: callers that must know who listens check first
// (peer_trust.h).
OSV_WIN_API UniqueFd connectUnix(const std::filesystem::path& path, int type = SOCK_STREAM);

}  // namespace osv::win
