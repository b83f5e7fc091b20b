/*
 * Gives a drive letter to one process at a time through an exclusive flock on a file per letter,
 * whose content names the holder. A new claim opens the file, locks it, writes the record and
 * stores the descriptor in a process-wide map; the lock lasts as long as that descriptor stays
 * open. A mutex guards the map, and ownClaim is the way into it for both claiming and asking.
 * Asking about another process's claim probes the lock first and reads the record only when the
 * probe is refused.
 */
#include "platform/q32/drive_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/win/machine_root.h"
#include "platform/win/unique_fd.h"

namespace osv::q32 {

namespace {

struct Held {
    win::UniqueFd fd;
    pid_t pid = 0;  // a forked child inherits the map but not the claim
};

struct Claims {
    std::mutex lock;
    std::map<char, Held> held;  // by upper-case letter
};

// This process's claim on the drive, forgetting one inherited through fork():
// closing the child's copy leaves the parent's lock in place.
Held* ownClaim(Claims& c, char letter) {
    auto it = c.held.find(letter);
    if (it == c.held.end()) return nullptr;
    // Without this test a forked child would take the parent's claim for its own and could rewrite
    // or release it.
    if (it->second.pid != ::getpid()) {
        c.held.erase(it);
        return nullptr;
    }
    return &it->second;
}

Claims& claims() {
    static Claims c;
    return c;
}

std::string lockPath(char letter) {
    std::error_code ignored;
    // An error here is ignored because a missing folder makes the later open fail.
    std::filesystem::create_directories(win::MachineRoot::current().runDir(), ignored);
    return (win::MachineRoot::current().runDir() / (std::string("drive.") + letter + ".lock")).string();
}

// The caller's letter is changed to upper case in place, so 'c' and 'C' share one map entry and
// one lock file.
bool validLetter(char& letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return letter >= 'A' && letter <= 'Z';
}

bool writeRecord(int fd, int state, std::string_view owner) {
    std::string record = std::to_string(state) + ' ' + std::to_string(::getpid()) + ' ';
    // A line break or zero in the name would break the one-line record, so each becomes a space.
    // State 2, process 417 and owner Builder give "2 417 Builder".
    for (char c : owner) record += (c == '\n' || c == '\0') ? ' ' : c;
    record += '\n';
    // Emptying the file first keeps the tail of a longer old record from showing after a shorter
    // one.
    if (::ftruncate(fd, 0) != 0) return false;
    return ::pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
}

std::string readOwner(int fd) {
    char buf[512] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return {};
    std::string record(buf, static_cast<std::size_t>(n));
    // "<state> <pid> <owner>\n"
    std::size_t first = record.find(' ');
    std::size_t second = first == std::string::npos ? first : record.find(' ', first + 1);
    if (second == std::string::npos) return {};
    // Only the first two spaces separate fields, so an owner's name may contain spaces.
    std::string owner = record.substr(second + 1);
    while (!owner.empty() && owner.back() == '\n') owner.pop_back();
    return owner;
}

}  // namespace

int QuenStatSetDriveState(char letter, int state, std::string_view owner) {
    if (!validLetter(letter)) return 0;
    Claims& c = claims();
    std::lock_guard guard(c.lock);
    Held* own = ownClaim(c, letter);
    // The record is emptied while the lock is still held; done after the release, it could wipe
    // the next holder's record.
    if (state == kDriveStateFree) {
        if (own != nullptr) {
            (void)!::ftruncate(own->fd.get(), 0);
            c.held.erase(letter);  // closing the descriptor drops the lock
        }
        return 1;
    }
    // The held descriptor is reused because a lock tried on a freshly opened one would conflict
    // with this process's own.
    if (own != nullptr) return writeRecord(own->fd.get(), state, owner) ? 1 : 0;

    // The file is never removed, so that two claimants always lock the same file.
    win::UniqueFd fd(::open(lockPath(letter).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return 0;
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return 0;
    // When the record cannot be written, fd closes on return and the new lock goes with it.
    if (!writeRecord(fd.get(), state, owner)) return 0;
    c.held.emplace(letter, Held{std::move(fd), ::getpid()});
    return 1;
}

std::string QuenStatDriveOwner(char letter) {
    if (!validLetter(letter)) return {};
    {
        Claims& c = claims();
        std::lock_guard guard(c.lock);
        if (Held* own = ownClaim(c, letter)) return readOwner(own->fd.get());
    }
    // Without O_CREAT a question never creates the lock file. The shared lock tried below
    // conflicts with a claimant's exclusive lock but not with other askers, and ends when fd
    // closes.
    win::UniqueFd fd(::open(lockPath(letter).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    // Only a held lock counts: a dead holder's record is left over.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return {};
    return readOwner(fd.get());
}

std::string QuenStatAlreadyOwnedText(char letter) {
    std::string owner = QuenStatDriveOwner(letter);
    std::string drive =
        std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":";
    // The owner is also empty when nobody holds the drive, so this text makes sense only after a
    // refused claim.
    if (owner.empty()) return "Drive " + drive + " is in use by another program.";
    return "Drive " + drive + " is in use by " + owner + ". Close it and try again.";
}

int VolumeLockLogical(char, int, int) {
    return 1;
}
int VolumeUnlockLogical(char) {
    return 1;
}

}  // namespace osv::q32
