/*
 * Puts a socket at a path and lets a forked child listen on it as another user. The child reports
 * over a pipe in 8-byte numbers: first a zero once it listens, then the size of what it received
 * from a caller. The parent waits for that zero before the constructor returns, and adds up the
 * later numbers when asked for the total.
 */
#include "platform/driver/testing/stranger_listener.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdint>
#include <stdexcept>

#include "platform/win/unique_fd.h"
#include "platform/win/unix_socket.h"

namespace osv::driver::testing {

namespace {

// Runs in the forked child of a threaded process: system calls only.
[[noreturn]] void listenAs(int fd, uid_t uid, int report) {
    const gid_t gid = static_cast<gid_t>(uid);
    // The groups go first: once the user ID is no longer root's, the process may not change them.
    // Setting the real, effective and saved IDs leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(3);
    // The credentials a connecting client sees are those of the listen call.
    if (::listen(fd, 16) != 0) ::_exit(4);
    // Zero can only mean ready, as later reports are sent only for n > 0.
    std::uint64_t ready = 0;
    if (::write(report, &ready, sizeof ready) != sizeof ready) ::_exit(5);
    for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buffer[4096];
        pollfd p{c, POLLIN, 0};
        // A caller that connects but sends nothing holds up the next one for at most 2 seconds.
        if (::poll(&p, 1, 2000) > 0) {
            ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n > 0) {
                std::uint64_t count = static_cast<std::uint64_t>(n);
                [[maybe_unused]] auto w = ::write(report, &count, sizeof count);
            }
        }
        ::close(c);
    }
}

}  // namespace

StrangerListener::StrangerListener(const std::filesystem::path& path, uid_t uid) : path_(path) {
    win::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(path.c_str());
    if (!fd || win::bindUnixSocket(fd.get(), path) != 0)
        throw std::runtime_error("cannot bind " + path.string());
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ == 0) {
        ::close(pipe[0]);
        listenAs(fd.get(), uid, pipe[1]);
    }
    // The child has its own copies. With the parent's write end closed, a child that dies early
    // ends the pipe, which wakes the poll below at once.
    fd.reset();
    ::close(pipe[1]);
    counts_.reset(pipe[0]);
    // Starts as 1 so that only a zero really read from the child passes the check.
    std::uint64_t ready = 1;
    pollfd p{counts_.get(), POLLIN, 0};
    if (child_ < 0 || ::poll(&p, 1, 10000) <= 0 ||
        ::read(counts_.get(), &ready, sizeof ready) != sizeof ready || ready != 0)
        throw std::runtime_error("the other user's listener did not start");
}

StrangerListener::~StrangerListener() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    ::unlink(path_.c_str());
}

// Takes the reports waiting in the pipe without blocking and keeps the sum: reports of 10 and 20
// give 30, and a later call with nothing new gives 30 again. Bytes the child has not yet reported
// are not included, so a test may have to ask repeatedly.
std::size_t StrangerListener::bytesReceived() {
    for (;;) {
        pollfd p{counts_.get(), POLLIN, 0};
        std::uint64_t count = 0;
        if (::poll(&p, 1, 0) <= 0 || ::read(counts_.get(), &count, sizeof count) != sizeof count) break;
        received_ += count;
    }
    return received_;
}

}  // namespace osv::driver::testing
