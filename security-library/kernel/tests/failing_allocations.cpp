/*
 * Replaces the program's global operator new and delete so that a test can make large allocations
 * fail. While a FailingAllocations object lives, requests of at least its size throw
 * std::bad_alloc, on the creating thread only because the threshold is thread-local.
 */
#include "security-library/kernel/tests/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// 0: nothing fails.
thread_local std::size_t failFrom = 0;

void* allocate(std::size_t n) {
    if (failFrom != 0 && n >= failFrom) throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure, so one byte is requested
    // instead.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace osv::kvx::testing {

// Saving the earlier threshold lets these objects nest; they must be destroyed in reverse order,
// on the same thread.
FailingAllocations::FailingAllocations(std::size_t size) : previous_(failFrom) {
    failFrom = size;
}

FailingAllocations::~FailingAllocations() {
    failFrom = previous_;
}

}  // namespace osv::kvx::testing

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
// Every form that pairs with the deletes below, so that nothing allocated
// elsewhere is freed here.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program.
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
    return operator new(n, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
