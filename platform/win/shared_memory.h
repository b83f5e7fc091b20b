#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/export.h"
#include "platform/win/unique_fd.h"

namespace osv::win {

// Named shared memory with the lifetime of a Windows file mapping: the first
// opener creates it zero-filled, later openers of the same name (in this
// machine root) share it, and it is gone once the last process holding it has
// closed it.
//
// Where it lives: each object is a file, "shm-<name>" in the machine root's
// run/ folder (MachineRoot::objectPath), mapped shared. Every open checks that
// run/ is a folder (not a link) of this user with no access for anyone else,
// and that the object is a regular file (not a link) of this user with no
// access for anyone else; anything else is refused (EACCES, ELOOP). So no
// other user can create, replace or join a root's objects, and removing a
// root removes its objects with it.
//
// How the lifetime survives crashes: every holder keeps a shared flock on the
// object's file. Whoever opens or closes takes an exclusive lock on the root's
// guard file (run/shm.lock) first, so at most one process at a time asks "am I
// the last holder?" by trying to turn its lock exclusive. A holder killed with
// SIGKILL loses its lock with its descriptors; an object that nobody holds a
// lock on is a leftover of a killed last holder. Its file keeps what the dead
// holders wrote: the next openOrCreate of the name hands it to the caller's
// repair (if any) and then replaces it with a fresh object. openExisting and
// exists see no object in a leftover and leave it for that open.
//
// Descriptors are close-on-exec: a program started from a holder does not hold
// the object. A child made by fork() without exec does not hold its parent's
// objects either: it must not use them, and closing them there only unmaps.
class OSV_WIN_API SharedMemory {
  public:
    // Called on a fresh, zero-filled object before any other process can open
    // it (the guard is held); used to lay out process-shared structures.
    using Initializer = std::function<void(std::span<std::byte>)>;

    // Called when the name is a leftover: `leftover` is what its dead holders
    // left (any size, possibly empty), `fresh` the new object, zero-filled
    // and initialised. What the repair copies into `fresh` stays; the
    // leftover is discarded once it returns. An exception keeps the leftover
    // as it was and fails the open. It runs with the root's guard held, so it
    // must only work on the bytes: no shared memory or named mutex may be
    // opened or closed inside it, and nothing slow.
    using Repair = std::function<void(std::span<const std::byte> leftover, std::span<std::byte> fresh)>;

    // What close() does when the caller is the last holder, for an object
    // whose content must be saved before it goes (records not yet written).
    struct LastHolder {
        // Whether the content still holds something to save. Asked with the
        // root's guard held: it must only look at the bytes.
        std::function<bool(std::span<const std::byte>)> pending;
        // Saves it, with no lock of this layer held; false when it could not.
        // When another process joins and leaves meanwhile, pending is asked
        // again and save called again. After a failed save the object is
        // left as a leftover, for the repair of the next opener.
        std::function<bool(std::span<std::byte>)> save;
    };

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the object of this name, creating it with `size` bytes when no
    // process holds it (after `repair` for a leftover). created() tells which
    // happened. An existing object smaller than `size` is refused
    // (std::system_error, EINVAL), as a view larger than the mapping would
    // be; one not private to this user as described above. Other failures
    // throw std::system_error.
    static SharedMemory openOrCreate(std::string_view name, std::size_t size, const Initializer& init = {},
                                     const Repair& repair = {});

    // Opens the object only when some process holds it; nullopt otherwise.
    static std::optional<SharedMemory> openExisting(std::string_view name);

    // Whether a live object of this name exists in the current machine root.
    static bool exists(std::string_view name);

    bool valid() const { return data_ != nullptr; }
    bool created() const { return created_; }
    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<std::byte> bytes() const { return {data_, size_}; }
    const std::string& name() const { return name_; }

    // Unmaps and gives up this holder's share now (the destructor does the
    // same); the last holder removes the object.
    void close();
    // The same, saving the content first when this is the last holder.
    void close(const LastHolder& last);

  private:
    void release(const LastHolder* last);

    std::string name_;  // the object's file name in run/
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    UniqueFd fd_;
    UniqueFd runFd_;   // the checked run/ folder
    pid_t owner_ = 0;  // the process that opened it
    bool created_ = false;
};

}  // namespace osv::win
