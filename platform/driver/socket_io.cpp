#include "platform/driver/socket_io.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <system_error>

#include "platform/win/byte_order.h"
#include "platform/driver/protocol.h"

namespace osv::driver {

namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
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
        if (r == 0) return got == 0 ? 0 : -1;
        got += static_cast<std::size_t>(r);
    }
    return 1;
}

}  // namespace

UniqueFd connectUnix(const std::filesystem::path& path) {
    sockaddr_un addr;
    if (!fillAddress(path, addr)) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        return {};
    }
    return fd;
}

UniqueFd listenUnix(const std::filesystem::path& path) {
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path too long: " + path.string());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw std::system_error(errno, std::generic_category(), "bind " + path.string());
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 64) != 0) throw std::system_error(errno, std::generic_category(), "listen");
    return fd;
}

bool writeMessage(int fd, const Bytes& body) {
    if (body.size() > kMaxMessageSize) return false;
    std::uint8_t head[4];
    osv::win::storeU32(head, static_cast<std::uint32_t>(body.size()));
    return writeAll(fd, head, 4) && writeAll(fd, body.data(), body.size());
}

ReadResult readMessage(int fd, Bytes& body) {
    std::uint8_t head[4];
    int r = readAll(fd, head, 4);
    if (r == 0) return ReadResult::kClosed;
    if (r < 0) return ReadResult::kError;
    std::uint32_t n = osv::win::loadU32(head);
    if (n > kMaxMessageSize) return ReadResult::kError;
    body.assign(n, 0);
    if (n > 0 && readAll(fd, body.data(), n) != 1) return ReadResult::kError;
    return ReadResult::kMessage;
}

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

}  // namespace osv::driver
