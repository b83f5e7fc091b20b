/*
 * Names the two lock files under the run folder and sets, clears or tests the mark. The mark's
 * existence is the whole message; nothing is written into it.
 */
#include "platform/monitor/lock_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/win/machine_root.h"

namespace osv::monitor {

std::filesystem::path lockMarkPath() {
    return win::MachineRoot::current().runDir() / "screen.locked";
}

std::filesystem::path holderLockPath() {
    return win::MachineRoot::current().runDir() / "screen-lock.holder";
}

bool setLockMark(bool locked) {
    const std::filesystem::path mark = lockMarkPath();
    if (!locked) {
        std::error_code ignored;
        std::filesystem::remove(mark, ignored);
        return true;
    }
    // Without O_EXCL an existing mark also counts as success, so locking twice is fine. O_NOFOLLOW
    // makes the open fail on a symbolic link.
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool screenLockMarked() {
    std::error_code ignored;
    return std::filesystem::exists(lockMarkPath(), ignored);
}

}  // namespace osv::monitor
