#include "platform/win/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/win/machine_root.h"
#include "platform/win/window.h"

namespace osv::win {
namespace {

std::string claimPath(std::string_view name) {
    std::string safe;
    for (char c : name) safe += (c == '/' || c == '\\') ? '_' : c;
    return (MachineRoot::current().runDir() / ("instance." + safe + ".lock")).string();
}

// The claims this process holds, by lock file, with the process that took
// them (a child made by fork() holds none of its parent's).
struct HeldClaims {
    std::mutex mutex;
    std::set<std::pair<std::string, pid_t>> claims;
};
HeldClaims& heldClaims() {
    static HeldClaims held;
    return held;
}

}  // namespace

SingleInstance::SingleInstance(std::string_view name) {
    path_ = claimPath(name);
    // The file is never removed: removing a lock file while another copy has
    // it open would let two copies hold "the" lock on different files.
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) {
        // A root that cannot be written is said as such: the lock file is
        // only the first thing that meets it.
        const int err = errno;
        std::string problem = MachineRoot::current().writeProblem();
        if (problem.empty()) problem = "cannot open " + path_ + " (" + std::strerror(err) + ")";
        throw std::runtime_error(problem);
    }
    int rc;
    do rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    first_ = rc == 0;
    if (first_) {
        (void)!::ftruncate(fd_.get(), 0);  // forget the window of an earlier copy
        HeldClaims& held = heldClaims();
        std::lock_guard lock(held.mutex);
        held.claims.emplace(path_, ::getpid());
    }
}

SingleInstance::~SingleInstance() {
    if (fd_ && first_) {
        (void)!::ftruncate(fd_.get(), 0);
        HeldClaims& held = heldClaims();
        std::lock_guard lock(held.mutex);
        held.claims.erase({path_, ::getpid()});
    }
}

bool SingleInstance::heldHere(std::string_view name) {
    const std::string path = claimPath(name);
    HeldClaims& held = heldClaims();
    std::lock_guard lock(held.mutex);
    return held.claims.count({path, ::getpid()}) != 0;
}

void SingleInstance::setWindow(Hwnd hwnd) {
    if (!first_) return;
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%08x\n", hwnd);
    if (::pwrite(fd_.get(), buf, static_cast<std::size_t>(n), 0) == n) (void)!::ftruncate(fd_.get(), n);
}

Hwnd SingleInstance::runningWindow() const {
    char buf[16] = {};
    ssize_t n = ::pread(fd_.get(), buf, sizeof buf - 1, 0);
    if (n < 8) return 0;
    Hwnd h = static_cast<Hwnd>(std::strtoul(buf, nullptr, 16));
    return isWindow(h) ? h : 0;
}

bool SingleInstance::bringRunningCopyForward() const {
    Hwnd h = runningWindow();
    return h != 0 && postMessage(h, bringForwardMessage(), 0, 0);
}

Msg bringForwardMessage() {
    return registerWindowMessage("OSV_BRING_FORWARD");
}

}  // namespace osv::win
