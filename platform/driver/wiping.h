#pragma once
// Byte buffers that are overwritten with zeros when their memory is given
// back. Everything that crosses the driver boundary travels in them, since
// some of it is secret (the boot-lock credentials, decrypted stream pieces)
// and the code that moves bytes around should not have to know which.
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace osv::driver {

inline void wipeMemory(void* p, std::size_t n) {
    if (p && n) ::explicit_bzero(p, n);
}

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipeMemory(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using Bytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace osv::driver
