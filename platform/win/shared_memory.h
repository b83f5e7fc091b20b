#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// Named shared memory with the lifetime of a Windows file mapping: the first
// opener creates it zero-filled, later openers of the same name (in this
// machine root) share it, and it is gone once the last process holding it has
// closed it or died.
//
// How the lifetime survives crashes: every holder keeps a shared flock on the
// object itself. Whoever opens or closes takes an exclusive lock on the root's
// guard file (run/shm.lock) first, so at most one process at a time asks "am I
// the last holder?" by trying to turn its lock exclusive. A holder killed with
// SIGKILL loses its lock with its descriptors; an object that nobody holds a
// lock on is a leftover and is treated as gone.
//
// Descriptors are close-on-exec: a program started from a holder does not hold
// the object. A child made by fork() without exec must not use the parent's
// objects (it shares their locks).
class OSV_WIN_API SharedMemory {
public:
    // Called on a fresh, zero-filled object before any other process can open
    // it (the guard is held); used to lay out process-shared structures.
    using Initializer = std::function<void(std::span<std::byte>)>;

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the object of this name, creating it with `size` bytes when no
    // process holds it. created() tells which happened. An existing object
    // smaller than `size` is refused (std::system_error, EINVAL), as a view
    // larger than the mapping would be. Other failures throw std::system_error.
    static SharedMemory openOrCreate(std::string_view name, std::size_t size, const Initializer& init = {});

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

    // Unmaps and gives up this holder's share now (the destructor does the same).
    void close();

private:
    std::string name_;   // the kernel object name ("/osv.<hash>.<name>")
    std::string guard_;  // the root's guard file
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    bool created_ = false;
};

}  // namespace osv::win
