#include "platform/win/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/win/machine_root.h"
#include "platform/win/unique_fd.h"

namespace osv::win {
namespace {

constexpr const char* kGuardFile = "shm.lock";
// How often a last holder saves before it gives up and leaves the object to
// the next opener's repair (each round means another process came and went
// while it saved).
constexpr int kSaveRounds = 8;

[[noreturn]] void throwErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

int flockRetry(int fd, int op) {
    int rc;
    do rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

bool privateToThisUser(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Refuses a file that another user could have made, read or changed.
void checkPrivateFile(int fd, const std::string& what) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno, "fstat " + what);
    if (!S_ISREG(st.st_mode)) throwErrno(EACCES, what + " is not a regular file");
    if (!privateToThisUser(st)) throwErrno(EACCES, what + " is not private to this user");
}

// The root's run/ folder, refused when it is not this user's alone.
UniqueFd openRunDir(const std::filesystem::path& run) {
    UniqueFd fd(::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, "open " + run.string());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno(errno, "fstat " + run.string());
    if (!privateToThisUser(st)) throwErrno(EACCES, run.string() + " is open to other users");
    return fd;
}

int openIn(int dirFd, const std::string& file, int flags) {
    int fd;
    do fd = ::openat(dirFd, file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The root's guard: held exclusively while a process opens or closes a shared
// object, so that creation, the last-holder check and removal never interleave.
class Guard {
  public:
    explicit Guard(int runFd) : fd_(openIn(runFd, kGuardFile, O_RDWR | O_CREAT)) {
        if (fd_.get() < 0) throwErrno(errno, std::string("open ") + kGuardFile);
        checkPrivateFile(fd_.get(), kGuardFile);
        if (flockRetry(fd_.get(), LOCK_EX) != 0) throwErrno(errno, std::string("lock ") + kGuardFile);
    }

  private:
    UniqueFd fd_;  // closing drops the lock
};

enum class Found { None, Live, Leftover };

// Looks for an existing object; must be called with the guard held. A live
// one is joined (shared lock); a leftover comes back locked exclusively.
Found findExisting(int runFd, const std::string& file, UniqueFd& out) {
    UniqueFd fd(openIn(runFd, file, O_RDWR));
    if (fd.get() < 0) {
        if (errno == ENOENT) return Found::None;
        throwErrno(errno, "open " + file);
    }
    checkPrivateFile(fd.get(), file);
    if (flockRetry(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        out = std::move(fd);
        return Found::Leftover;
    }
    if (errno != EWOULDBLOCK) throwErrno(errno, "lock " + file);
    // Only a closer or opener holding the guard ever asks for an exclusive
    // lock, and we hold the guard: the shared lock is granted at once.
    if (flockRetry(fd.get(), LOCK_SH | LOCK_NB) != 0) throwErrno(errno, "lock " + file);
    out = std::move(fd);
    return Found::Live;
}

std::byte* mapWhole(int fd, std::size_t size, int prot, const std::string& file) {
    void* p = ::mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) throwErrno(errno, "mmap " + file);
    return static_cast<std::byte*>(p);
}

std::size_t fileSize(int fd, const std::string& file) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno, "fstat " + file);
    return static_cast<std::size_t>(st.st_size);
}

// A new object of `size` bytes at `file`, held with a shared lock, mapped and
// initialised. Removed again when anything fails. The guard is held.
struct Fresh {
    UniqueFd fd;
    std::byte* data = nullptr;
};
Fresh createObject(int runFd, const std::string& file, std::size_t size,
                   const SharedMemory::Initializer& init) {
    UniqueFd fd(openIn(runFd, file, O_RDWR | O_CREAT | O_EXCL));
    if (fd.get() < 0) throwErrno(errno, "create " + file);
    std::byte* data = nullptr;
    try {
        // The blocks are allocated before the object is mapped: a store into a
        // page the file system cannot back would end the process (SIGBUS),
        // where a full disk must be an ordinary error.
        int rc = 0;
        do rc = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
        while (rc == EINTR);
        if (rc != 0) throwErrno(rc, "create " + file);
        if (flockRetry(fd.get(), LOCK_SH | LOCK_NB) != 0) throwErrno(errno, "create " + file);
        data = mapWhole(fd.get(), size, PROT_READ | PROT_WRITE, file);
        if (init) init({data, size});
    } catch (...) {
        if (data) ::munmap(data, size);
        ::unlinkat(runFd, file.c_str(), 0);
        throw;
    }
    return {std::move(fd), data};
}

// Replaces a leftover (locked exclusively in `leftover`) by a fresh object,
// handing its content to the repair first. The fresh object is made under a
// name no object has and renamed over the leftover once repaired, so that a
// failing repair leaves the leftover as it was. The guard is held.
Fresh replaceLeftover(int runFd, const std::string& file, UniqueFd& leftover, std::size_t size,
                      const SharedMemory::Initializer& init, const SharedMemory::Repair& repair) {
    if (!repair) {
        if (::unlinkat(runFd, file.c_str(), 0) != 0) throwErrno(errno, "remove " + file);
        leftover.reset();
        return createObject(runFd, file, size, init);
    }
    const std::string temporary = "." + file + ".new";  // never the name of an object
    ::unlinkat(runFd, temporary.c_str(), 0);            // left by an open that died here
    const std::size_t oldSize = fileSize(leftover.get(), file);
    std::byte* old = oldSize ? mapWhole(leftover.get(), oldSize, PROT_READ, file) : nullptr;
    Fresh fresh;
    try {
        fresh = createObject(runFd, temporary, size, init);
        repair({old, oldSize}, {fresh.data, size});
        if (::renameat(runFd, temporary.c_str(), runFd, file.c_str()) != 0)
            throwErrno(errno, "rename " + file);
    } catch (...) {
        if (fresh.data) {
            ::munmap(fresh.data, size);
            fresh.fd.reset();
            ::unlinkat(runFd, temporary.c_str(), 0);
        }
        if (old) ::munmap(old, oldSize);
        throw;
    }
    if (old) ::munmap(old, oldSize);
    leftover.reset();
    return fresh;
}

}  // namespace

SharedMemory::~SharedMemory() {
    close();
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept {
    *this = std::move(other);
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        close();
        name_ = std::move(other.name_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fd_ = std::move(other.fd_);
        runFd_ = std::move(other.runFd_);
        owner_ = std::exchange(other.owner_, 0);
        created_ = std::exchange(other.created_, false);
    }
    return *this;
}

SharedMemory SharedMemory::openOrCreate(std::string_view name, std::size_t size, const Initializer& init,
                                        const Repair& repair) {
    if (size == 0) throwErrno(EINVAL, "shared memory of size 0");
    const MachineRoot& root = MachineRoot::current();
    SharedMemory shm;
    shm.name_ = root.objectPath(name).filename().string();
    shm.owner_ = ::getpid();
    shm.runFd_ = openRunDir(root.runDir());  // from here the destructor cleans up
    Guard guard(shm.runFd_.get());

    UniqueFd existing;
    const Found found = findExisting(shm.runFd_.get(), shm.name_, existing);
    if (found == Found::Live) {
        const std::size_t have = fileSize(existing.get(), shm.name_);
        // Another holder exists, so dropping our share needs no check.
        if (have < size) throwErrno(EINVAL, "shared memory " + shm.name_ + " exists with a smaller size");
        shm.data_ = mapWhole(existing.get(), have, PROT_READ | PROT_WRITE, shm.name_);
        shm.fd_ = std::move(existing);
        shm.size_ = have;
        return shm;
    }
    Fresh fresh = found == Found::Leftover
                      ? replaceLeftover(shm.runFd_.get(), shm.name_, existing, size, init, repair)
                      : createObject(shm.runFd_.get(), shm.name_, size, init);
    shm.fd_ = std::move(fresh.fd);
    shm.data_ = fresh.data;
    shm.size_ = size;
    shm.created_ = true;
    return shm;
}

std::optional<SharedMemory> SharedMemory::openExisting(std::string_view name) {
    const MachineRoot& root = MachineRoot::current();
    SharedMemory shm;
    shm.name_ = root.objectPath(name).filename().string();
    shm.owner_ = ::getpid();
    shm.runFd_ = openRunDir(root.runDir());
    Guard guard(shm.runFd_.get());
    UniqueFd fd;
    if (findExisting(shm.runFd_.get(), shm.name_, fd) != Found::Live) return std::nullopt;
    const std::size_t have = fileSize(fd.get(), shm.name_);
    if (have == 0) return std::nullopt;  // closing gives up the share; others hold it
    shm.data_ = mapWhole(fd.get(), have, PROT_READ | PROT_WRITE, shm.name_);
    shm.fd_ = std::move(fd);
    shm.size_ = have;
    return shm;
}

bool SharedMemory::exists(std::string_view name) {
    const MachineRoot& root = MachineRoot::current();
    const std::string file = root.objectPath(name).filename().string();
    UniqueFd runFd = openRunDir(root.runDir());
    Guard guard(runFd.get());
    UniqueFd fd;  // closing it: someone else keeps a live object
    return findExisting(runFd.get(), file, fd) == Found::Live;
}

void SharedMemory::close() {
    release(nullptr);
}

void SharedMemory::close(const LastHolder& last) {
    release(&last);
}

void SharedMemory::release(const LastHolder* last) {
    if (fd_ && owner_ == ::getpid()) {
        bool remove = false;
        for (int round = 0;; ++round) {
            bool lastHolder = false, pending = false;
            try {
                Guard guard(runFd_.get());
                // Exclusive only when no other process (or other handle) holds it.
                lastHolder = flockRetry(fd_.get(), LOCK_EX | LOCK_NB) == 0;
                if (lastHolder && last && last->pending) pending = last->pending(bytes());
                if (lastHolder && !pending) {
                    ::unlinkat(runFd_.get(), name_.c_str(), 0);
                    remove = true;
                } else if (lastHolder) {
                    // Joinable again while the owner saves.
                    if (flockRetry(fd_.get(), LOCK_SH | LOCK_NB) != 0) break;
                }
            } catch (...) {
                // Without the guard we cannot tell whether we are the last
                // holder; leave the object: the next opener recognises it as a
                // leftover.
                break;
            }
            if (!lastHolder || remove) break;
            bool saved = false;
            if (round < kSaveRounds) {
                try {
                    saved = last->save && last->save(bytes());
                } catch (...) {
                    saved = false;
                }
            }
            if (!saved) break;  // kept for the next opener's repair
        }
    }
    // In a child made by fork() the object is the parent's: only unmap.
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    fd_.reset();
    runFd_.reset();
    created_ = false;
}

}  // namespace osv::win
