#pragma once
// Unix stream sockets carrying length-prefixed messages: the transport of the
// driver's device sockets and of its control socket.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/driver/protocol.h"
#include "platform/win/peer_trust.h"
#include "platform/win/unique_fd.h"
#include "platform/win/unix_socket.h"

namespace osv::driver {

// Connects to a listening socket; an invalid descriptor when nobody listens.
// Nothing is sent: callers check who listens first (platform/win/peer_trust.h).
// Paths of any length work (platform/win/unix_socket.h).
using win::connectUnix;
// Binds and listens, replacing a stale socket file; the file gets mode 0600.
// Paths of any length work. Throws std::system_error on failure.
UniqueFd listenUnix(const std::filesystem::path& path);

// A write that waits longer than this for the other end to take its bytes
// fails, so that a peer that stops reading cannot hold a thread for ever.
void setWriteTimeout(int fd, std::chrono::milliseconds timeout);

// A message on the wire: a 32-bit little-endian length, then the body.
bool writeMessage(int fd, const Bytes& body);

enum class ReadResult {
    kMessage,
    kClosed,    // the other end closed before a message began
    kError,     // broken connection or a message cut short
    kTooLarge,  // announced more than the reader takes; the body was not read
};
// Reads one message of at most `limit` bytes. The body is taken as it
// arrives: memory follows the bytes received, never the announced length.
// After kTooLarge or kError the connection is out of step and must close.
ReadResult readMessage(int fd, Bytes& body, std::size_t limit = kMaxMessageSize);
// The same, where the limit depends on what the message is: once its first
// `headSize` bytes are in, `limitOfHead` gives the most it may hold (0 when
// those bytes begin no acceptable message). A message shorter than the head
// is bounded by `limit` alone.
ReadResult readMessage(int fd, Bytes& body, std::size_t limit, std::size_t headSize,
                       const std::function<std::size_t(const std::uint8_t* head)>& limitOfHead);

// Who is at the other end of a connected Unix socket.
using win::PeerCredentials;
using win::peerCredentials;

}  // namespace osv::driver
