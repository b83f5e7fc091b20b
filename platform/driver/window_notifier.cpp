/*
 * Records window posts and, when the notifier is built with delivery, hands them to their windows
 * from a second thread. A post goes into the history under one mutex and then into the outbox
 * under another, so reading the history does not wait for the outbox. The delivery thread drains
 * the outbox.
 */
#include "platform/driver/window_notifier.h"

#include <cstdio>

#include "platform/win/window.h"

namespace osv::driver {

RecordingNotifier::RecordingNotifier(bool log, bool deliver) : log_(log) {
    if (deliver) deliverer_ = std::thread([this] { deliverLoop(); });
}

RecordingNotifier::~RecordingNotifier() {
    // No thread was started without delivery, so there is nothing to stop. Otherwise join returns
    // only once the outbox is drained, because the loop checks for emptiness and not for
    // stopping_.
    if (!deliverer_.joinable()) return;
    {
        std::lock_guard lock(outboxMutex_);
        stopping_ = true;
    }
    outboxReady_.notify_all();
    deliverer_.join();
}

void RecordingNotifier::post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam,
                             std::uint32_t lParam) {
    WindowPost p{window, message, wParam, lParam};
    {
        std::lock_guard lock(mutex_);
        posts_.push_back(p);
        // A full history drops its oldest post.
        if (posts_.size() > kKept) posts_.pop_front();
    }
    if (deliverer_.joinable()) {
        {
            std::lock_guard lock(outboxMutex_);
            // A full outbox drops the new post instead, keeping those already waiting in order.
            if (outbox_.size() < kKept) outbox_.push_back(p);
        }
        outboxReady_.notify_one();
    }
    if (log_)
        std::fprintf(stderr, "osvskd: post window=0x%08x message=0x%04x wParam=%u lParam=%u\n", window,
                     message, wParam, lParam);
}

std::vector<WindowPost> RecordingNotifier::posts() const {
    std::lock_guard lock(mutex_);
    return {posts_.begin(), posts_.end()};
}

void RecordingNotifier::deliverLoop() {
    std::unique_lock lock(outboxMutex_);
    for (;;) {
        outboxReady_.wait(lock, [this] { return stopping_ || !outbox_.empty(); });
        if (outbox_.empty()) return;  // stopping, with nothing left to deliver
        WindowPost p = outbox_.front();
        outbox_.pop_front();
        // Unlocked while sending, so that post() never waits on a window.
        lock.unlock();
        // A window that is gone is no error: the driver posts to whatever
        // window its peers registered, and they may have ended.
        if (!win::postMessage(p.window, p.message, p.wParam, p.lParam) && log_)
            std::fprintf(stderr, "osvskd: window 0x%08x did not take message 0x%04x\n", p.window, p.message);
        lock.lock();
    }
}

}  // namespace osv::driver
