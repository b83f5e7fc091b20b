#pragma once
// Runs a piece of a test as another local user, to show what that user can and
// cannot do to this user's machine root. Needs a process that may change its
// user (the tests run as root in CI); elsewhere the tests that use it skip.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <optional>

namespace osv::testing {

// The user and group "nobody" of Debian.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

inline bool canActAsOtherUser() {
    return ::geteuid() == 0;
}

// Starts `body` in a forked child that has become the other user; its exit
// status is the body's result (125 when the switch failed, 126 when the body
// threw). -1 when this process cannot switch users. The child ends with
// _exit: it never runs this process's exit handlers nor touches the shared
// objects it inherited.
inline pid_t startAsOtherUser(const std::function<int()>& body) {
    if (!canActAsOtherUser()) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
        ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
        ::_exit(125);
    int code = 126;
    try {
        code = body();
    } catch (...) {
    }
    ::_exit(code);
}

// The exit status of a child (128 + signal when it died of one).
inline int waitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Runs `body` as the other user to its end; nullopt when this process cannot
// switch users.
inline std::optional<int> runAsOtherUser(const std::function<int()>& body) {
    const pid_t pid = startAsOtherUser(body);
    if (pid < 0) return std::nullopt;
    return waitForChild(pid);
}

}  // namespace osv::testing
