#pragma once
// A window notifier that only keeps what the driver posted, for tests to
// compare with what they expect; and the command message a window gets.
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "platform/driver/records.h"
#include "platform/driver/window_notifier.h"

namespace osv::driver {

// How a post reads in a test's failure message.
inline void PrintTo(const WindowPost& p, std::ostream* os) {
    *os << "{window " << p.window << ", message " << p.message << ", wParam " << p.wParam << "}";
}

}  // namespace osv::driver

namespace osv::driver::testing {

class FakeNotifier : public WindowNotifier {
  public:
    void post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam,
              std::uint32_t lParam) override;
    std::vector<WindowPost> posts() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<WindowPost> posts_;
};

// Command `id` posted to `window`.
inline WindowPost command(std::uint32_t window, std::uint32_t id) {
    return {window, kWmCommand, id, 0};
}

}  // namespace osv::driver::testing
