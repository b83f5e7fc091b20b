/*
 * Frames messages on a stream socket as a four-byte length and a body. Both directions loop until
 * the full count has passed, since one send or recv may move fewer bytes. The reader checks the
 * announced length against its limits before taking the body, and grows the buffer only as data
 * arrives.
 */
#include "platform/driver/socket_io.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <system_error>

#include "platform/win/byte_order.h"

namespace osv::driver {

namespace {

// A body is read in pieces of at most this much, so that what is allocated
// stays close to what has arrived.
constexpr std::size_t kReadChunk = 64u << 10;

// False on a broken connection and when the write timeout ran out.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. After a
        // failure, part of the message may already be sent.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// 1: all read, 0: closed before the first byte, -1: error or closed midway.
int readAll(int fd, std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A close after one to three length bytes is an error; only a close before the first is an
        // orderly end.
        if (r == 0) return got == 0 ? 0 : -1;
        got += static_cast<std::size_t>(r);
    }
    return 1;
}

// Reads until the body holds n bytes, growing it a piece at a time.
bool readRest(int fd, Bytes& body, std::size_t n) {
    while (body.size() < n) {
        const std::size_t at = body.size();
        // For n = 150000 and an empty body the pieces are 65536, 65536 and 18928 bytes.
        const std::size_t want = std::min(n - at, kReadChunk);
        body.resize(at + want);
        if (readAll(fd, body.data() + at, want) != 1) return false;
    }
    return true;
}

}  // namespace

UniqueFd listenUnix(const std::filesystem::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
    ::unlink(path.c_str());
    if (win::bindUnixSocket(fd.get(), path) != 0)
        throw std::system_error(errno, std::generic_category(), "bind " + path.string());
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 64) != 0) throw std::system_error(errno, std::generic_category(), "listen");
    return fd;
}

void setWriteTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // 1500 ms becomes 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool writeMessage(int fd, const Bytes& body) {
    if (body.size() > kMaxMessageSize) return false;
    std::uint8_t head[4];
    osv::win::storeU32(head, static_cast<std::uint32_t>(body.size()));
    return writeAll(fd, head, 4) && writeAll(fd, body.data(), body.size());
}

ReadResult readMessage(int fd, Bytes& body, std::size_t limit) {
    return readMessage(fd, body, limit, 0, nullptr);
}

ReadResult readMessage(int fd, Bytes& body, std::size_t limit, std::size_t headSize,
                       const std::function<std::size_t(const std::uint8_t* head)>& limitOfHead) {
    body.clear();
    std::uint8_t length[4];
    int r = readAll(fd, length, 4);
    if (r == 0) return ReadResult::kClosed;
    if (r < 0) return ReadResult::kError;
    const std::size_t n = osv::win::loadU32(length);
    // An empty message passes and comes back as kMessage with an empty body.
    if (n > limit) return ReadResult::kTooLarge;
    if (limitOfHead && headSize > 0 && n >= headSize) {
        if (!readRest(fd, body, headSize)) return ReadResult::kError;
        // The head pointer holds only for this call, as the next resize may move the buffer.
        if (n > limitOfHead(body.data())) return ReadResult::kTooLarge;
    }
    // The head bytes already count towards n, so reading resumes after them.
    return readRest(fd, body, n) ? ReadResult::kMessage : ReadResult::kError;
}

}  // namespace osv::driver
