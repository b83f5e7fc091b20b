#pragma once
// Unix stream sockets carrying length-prefixed messages: the transport of the
// driver's device sockets and of its control socket.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/driver/unique_fd.h"
#include "platform/driver/wiping.h"

namespace osv::driver {

// Connects to a listening socket; an invalid descriptor when nobody listens.
UniqueFd connectUnix(const std::filesystem::path& path);
// Binds and listens, replacing a stale socket file; the file gets mode 0600.
// Throws std::system_error on failure.
UniqueFd listenUnix(const std::filesystem::path& path);

// A message on the wire: a 32-bit little-endian length, then the body.
bool writeMessage(int fd, const Bytes& body);
enum class ReadResult { kMessage, kClosed, kError };
ReadResult readMessage(int fd, Bytes& body);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// Who is at the other end of a connected Unix socket (SO_PEERCRED).
std::optional<PeerCredentials> peerCredentials(int fd);

}  // namespace osv::driver
