/*
 * Builds socket addresses from paths of any depth and binds or connects through them. Both calls
 * pass a lambda to one helper, which keeps the folder's descriptor open just as long as the system
 * call needs it. connectUnix creates the socket, connects it and hands over ownership.
 */
#include "platform/win/unix_socket.h"

#include <fcntl.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace osv::win {
namespace fs = std::filesystem;

namespace {

// Calls `call(address, length)` with the address of `path`. A path too long
// for sun_path is named through an O_PATH descriptor of its folder, held open
// for the length of the call.
template <class Call>
int withAddress(const fs::path& path, Call call) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = path.native();
    UniqueFd folder;
    // sun_path has 108 bytes on Linux and one is kept for the terminating zero, so 107 bytes of
    // path fit directly and 108 take the detour.
    if (name.size() >= sizeof addr.sun_path) {
        const fs::path parent = path.parent_path();
        folder.reset(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return -1;
        name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().native();
        if (name.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    name.copy(addr.sun_path, name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    const int rc = call(reinterpret_cast<const sockaddr*>(&addr), length);
    const int err = errno;
    // Closing the folder may change errno, so the call's own value is put back for the caller.
    folder.reset();
    errno = err;
    return rc;
}

}  // namespace

int bindUnixSocket(int fd, const fs::path& path) {
    return withAddress(path, [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); });
}

int connectUnixSocket(int fd, const fs::path& path) {
    return withAddress(path, [fd](const sockaddr* a, socklen_t n) {
        int rc;
        do rc = ::connect(fd, a, n);
        while (rc != 0 && errno == EINTR);
        return rc;
    });
}

UniqueFd connectUnix(const fs::path& path, int type) {
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd || connectUnixSocket(fd.get(), path) != 0) {
        const int err = errno;
        fd.reset();
        errno = err;
        return {};
    }
    return fd;
}

}  // namespace osv::win
