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

namespace osv::win {
namespace {

[[noreturn]] void throwErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

int flockRetry(int fd, int op) {
    int rc;
    do rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The root's guard: held exclusively while a process opens or closes a shared
// object, so that creation, the last-holder check and removal never interleave.
class Guard {
public:
    explicit Guard(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throwErrno(errno, "open " + path);
        if (flockRetry(fd_, LOCK_EX) != 0) {
            int err = errno;
            ::close(fd_);
            throwErrno(err, "lock " + path);
        }
    }
    ~Guard() { ::close(fd_); }  // closing drops the lock
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    int fd_ = -1;
};

std::string guardPath() { return (MachineRoot::current().runDir() / "shm.lock").string(); }

// Opens an existing object and joins its holders. Removes a leftover that no
// process holds. Returns -1 with errno ENOENT when there is no live object.
// Must be called with the guard held.
int joinExisting(const std::string& name) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (flockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: its last holder died without closing.
        ::shm_unlink(name.c_str());
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    if (errno != EWOULDBLOCK) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // Only a closer or opener holding the guard ever asks for an exclusive
    // lock, and we hold the guard: the shared lock is granted at once.
    if (flockRetry(fd, LOCK_SH | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::byte* mapWhole(int fd, std::size_t size, const std::string& name) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) throwErrno(errno, "mmap " + name);
    return static_cast<std::byte*>(p);
}

}  // namespace

SharedMemory::~SharedMemory() { close(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept { *this = std::move(other); }

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        close();
        name_ = std::move(other.name_);
        guard_ = std::move(other.guard_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fd_ = std::exchange(other.fd_, -1);
        created_ = std::exchange(other.created_, false);
    }
    return *this;
}

SharedMemory SharedMemory::openOrCreate(std::string_view name, std::size_t size, const Initializer& init) {
    if (size == 0) throwErrno(EINVAL, "shared memory of size 0");
    SharedMemory shm;
    shm.name_ = MachineRoot::current().objectName(name);
    shm.guard_ = guardPath();
    Guard guard(shm.guard_);

    int fd = ::shm_open(shm.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = joinExisting(shm.name_);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                int err = errno;
                ::close(fd);
                throwErrno(err, "fstat " + shm.name_);
            }
            if (static_cast<std::size_t>(st.st_size) < size) {
                // Another holder exists, so dropping our share needs no check.
                ::close(fd);
                throwErrno(EINVAL, "shared memory " + shm.name_ + " exists with a smaller size");
            }
            shm.fd_ = fd;
            shm.size_ = static_cast<std::size_t>(st.st_size);
            shm.data_ = mapWhole(fd, shm.size_, shm.name_);
            return shm;
        }
        if (errno != ENOENT) throwErrno(errno, "shm_open " + shm.name_);
        // A leftover was removed: create afresh.
        fd = ::shm_open(shm.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) throwErrno(errno, "shm_open " + shm.name_);
    shm.fd_ = fd;  // from here the destructor cleans up
    shm.created_ = true;
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        flockRetry(fd, LOCK_SH | LOCK_NB) != 0) {
        int err = errno;
        ::shm_unlink(shm.name_.c_str());
        ::close(std::exchange(shm.fd_, -1));
        throwErrno(err, "create " + shm.name_);
    }
    shm.size_ = size;
    try {
        shm.data_ = mapWhole(fd, size, shm.name_);
        if (init) init(shm.bytes());
    } catch (...) {
        if (shm.data_) ::munmap(std::exchange(shm.data_, nullptr), size);
        ::shm_unlink(shm.name_.c_str());
        ::close(std::exchange(shm.fd_, -1));
        throw;
    }
    return shm;
}

std::optional<SharedMemory> SharedMemory::openExisting(std::string_view name) {
    SharedMemory shm;
    shm.name_ = MachineRoot::current().objectName(name);
    shm.guard_ = guardPath();
    Guard guard(shm.guard_);
    int fd = joinExisting(shm.name_);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throwErrno(errno, "shm_open " + shm.name_);
    }
    shm.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno, "fstat " + shm.name_);
    if (st.st_size == 0) return std::nullopt;  // the destructor gives up the share
    shm.size_ = static_cast<std::size_t>(st.st_size);
    shm.data_ = mapWhole(fd, shm.size_, shm.name_);
    return shm;
}

bool SharedMemory::exists(std::string_view name) {
    std::string objectName = MachineRoot::current().objectName(name);
    Guard guard(guardPath());
    int fd = joinExisting(objectName);
    if (fd < 0) return false;
    ::close(fd);  // we were not the last holder: someone else keeps it
    return true;
}

void SharedMemory::close() {
    if (fd_ < 0) return;
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    try {
        Guard guard(guard_);
        // Exclusive only when no other process (or other handle) holds it.
        if (flockRetry(fd_, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(name_.c_str());
        ::close(fd_);
    } catch (const std::system_error&) {
        // Without the guard we cannot tell whether we are the last holder;
        // leave the object: the next opener recognises it as a leftover.
        ::close(fd_);
    }
    fd_ = -1;
    created_ = false;
}

}  // namespace osv::win
