#pragma once
// The process that holds the screen lock of the test's machine root: the one
// with the holder's record lock. Tests find it to kill it, and end it when
// they are done (it outlives whoever started it). The files are found by
// their names in the root's run/ folder, without the library.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/win/machine_root.h"

namespace osv::monitor::testing {

// Whether the lock is marked as up in the machine root.
inline bool lockMarkPresent() {
    return std::filesystem::exists(win::MachineRoot::current().runDir() / "screen.locked");
}

inline pid_t holderPid() {
    const auto file = win::MachineRoot::current().runDir() / "screen-lock.holder";
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    return asked && lock.l_type != F_UNLCK ? lock.l_pid : -1;
}

// Kills that holder and waits until it let the lock go. Only a real process
// id is ever signalled (0 or -1 would reach whole groups).
inline void killHolder(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Ours to reap when this process started it; else wait until it is gone.
    if (::waitpid(pid, nullptr, 0) < 0)
        while (holderPid() == pid) ::usleep(1000);
}

// Kills every holder still up (a waiting one takes the lock next).
inline void endHolders() {
    for (pid_t pid; (pid = holderPid()) > 0;) killHolder(pid);
}

}  // namespace osv::monitor::testing
