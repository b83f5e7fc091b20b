#pragma once
// Memory for secrets: a wipe that the optimiser cannot drop, and containers
// that wipe what they held before the memory goes back to the heap. Keys,
// digests, passwords and plaintext live in these, and so does everything that
// crosses the driver boundary (some of it is secret, and the code that moves
// bytes around should not have to know which).
#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace osv::win {

// Overwrites n bytes at p with zeros. explicit_bzero is a call the compiler
// must assume has an effect, so a wipe of memory that is about to be freed or
// go out of scope is kept.
inline void secureWipe(void* p, std::size_t n) noexcept {
    if (p && n) ::explicit_bzero(p, n);
}

// The same for small scratch areas in hot loops: an inline fill that the
// barrier keeps (the compiler must assume the asm reads the memory).
inline void secureWipeInline(void* p, std::size_t n) noexcept {
    std::memset(p, 0, n);
    asm volatile("" : : "r"(p) : "memory");
}

template <class T>
inline void secureWipeObject(T& object) noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "only plain data can be wiped in place");
    secureWipe(std::addressof(object), sizeof(T));
}

// Allocator that wipes every block before releasing it. Containers that grow
// release their old block through it, so no stale copy is left behind.
template <class T>
struct SecureAllocator {
    using value_type = T;

    SecureAllocator() noexcept = default;
    template <class U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        secureWipe(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

// Byte buffer for key material and plaintext.
using SecureBytes = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;

template <class T>
using SecureVector = std::vector<T, SecureAllocator<T>>;

// Text secrets (passwords). The small-string buffer lives inside the object,
// so the destructor wipes it too.
class SecureString : public std::basic_string<char, std::char_traits<char>, SecureAllocator<char>> {
  public:
    using Base = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;
    using Base::Base;
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) = default;
    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) = default;
    ~SecureString() { secureWipe(Base::data(), Base::capacity()); }
};

// A plain value (context, key schedule, small array) that is wiped when it
// goes out of scope.
template <class T>
class Wiped {
    static_assert(std::is_trivially_copyable_v<T>, "Wiped holds plain data only");

  public:
    Wiped() noexcept : value_{} {}
    explicit Wiped(const T& v) noexcept : value_(v) {}
    Wiped(const Wiped&) = default;
    Wiped& operator=(const Wiped&) = default;
    ~Wiped() { secureWipe(&value_, sizeof value_); }

    T& operator*() noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }
    T& get() noexcept { return value_; }
    const T& get() const noexcept { return value_; }
    void wipe() noexcept { secureWipe(&value_, sizeof value_); }

  private:
    T value_;
};

// Fixed-size byte array wiped on destruction.
template <std::size_t N>
using SecureArray = Wiped<std::array<std::uint8_t, N>>;

// Base for heap objects that hold secrets and are deleted through a base
// pointer: the sized class delete receives the size of the real object (the
// destructor is virtual), so the whole object is wiped before it is freed.
class SecureHeapObject {
  public:
    virtual ~SecureHeapObject() = default;
    static void* operator new(std::size_t n) { return ::operator new(n); }
    static void operator delete(void* p, std::size_t n) noexcept {
        secureWipe(p, n);
        ::operator delete(p);
    }
};

// unique_ptr deleter for plain (non-polymorphic) heap objects that hold
// secrets: the object's own destructor runs first, then its storage is wiped.
template <class T>
struct SecureDelete {
    static_assert(!std::is_polymorphic_v<T>, "derive polymorphic secret holders from SecureHeapObject");
    void operator()(T* p) const noexcept {
        if (!p) return;
        p->~T();
        secureWipe(static_cast<void*>(p), sizeof(T));
        ::operator delete(static_cast<void*>(p));
    }
};

template <class T>
using SecureUniquePtr = std::unique_ptr<T, SecureDelete<T>>;

template <class T, class... Args>
SecureUniquePtr<T> makeSecureUnique(Args&&... args) {
    void* raw = ::operator new(sizeof(T));
    try {
        return SecureUniquePtr<T>(new (raw) T(std::forward<Args>(args)...));
    } catch (...) {
        ::operator delete(raw);
        throw;
    }
}

}  // namespace osv::win

// The security library names these as its own.
namespace osv::kvx {
using win::makeSecureUnique;
using win::SecureAllocator;
using win::SecureArray;
using win::SecureBytes;
using win::SecureDelete;
using win::SecureHeapObject;
using win::SecureString;
using win::SecureUniquePtr;
using win::SecureVector;
using win::secureWipe;
using win::secureWipeInline;
using win::secureWipeObject;
using win::Wiped;
}  // namespace osv::kvx
