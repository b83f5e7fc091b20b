#pragma once
// Makes the allocations of this thread fail with std::bad_alloc while an
// object lives: every request of at least `size` bytes. The kernel tests'
// program replaces the global operator new and delete for it (all the
// unaligned forms, over malloc and free; failing_allocations.cpp); outside
// such a scope they allocate as usual.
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
