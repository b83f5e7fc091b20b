#include "platform/driver/window_notifier.h"

#include <cstdio>

namespace osv::driver {

void RecordingNotifier::post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    {
        std::lock_guard lock(mutex_);
        posts_.push_back({window, message, wParam, lParam});
        if (posts_.size() > kKept) posts_.pop_front();
    }
    if (log_)
        std::fprintf(stderr, "osvskd: post window=0x%08x message=0x%04x wParam=%u lParam=%u\n", window, message,
                     wParam, lParam);
}

std::vector<WindowPost> RecordingNotifier::posts() const {
    std::lock_guard lock(mutex_);
    return {posts_.begin(), posts_.end()};
}

}  // namespace osv::driver
