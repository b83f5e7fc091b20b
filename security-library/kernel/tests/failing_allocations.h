#pragma once
// Makes the allocations of this thread fail with std::bad_alloc while an
// object lives: every request of at least `size` bytes. The test program's
// global operator new is replaced for it (failing_allocations.cpp, part of
// the kernel tests only); outside
// such a scope it allocates as usual.
#include <cstddef>

namespace osv::kvx::testing {

class FailingAllocations {
  public:
    explicit FailingAllocations(std::size_t size);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

  private:
    std::size_t previous_;
};

}  // namespace osv::kvx::testing
