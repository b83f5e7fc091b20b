/*
 * Records posts in order of arrival under one mutex, so threads may post while a test reads or
 * clears.
 */
#include "platform/driver/testing/fake_notifier.h"

namespace osv::driver::testing {

void FakeNotifier::post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam,
                        std::uint32_t lParam) {
    std::lock_guard lock(mutex_);
    posts_.push_back({window, message, wParam, lParam});
}

// Returns a copy made under the lock; later posts do not change it.
std::vector<WindowPost> FakeNotifier::posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
}

void FakeNotifier::clear() {
    std::lock_guard lock(mutex_);
    posts_.clear();
}

}  // namespace osv::driver::testing
