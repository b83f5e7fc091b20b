#pragma once
// How the driver reaches windows: the agent's window (commands 14000 and
// 14001) and a control-center dialog that asked for a scan (its own command).
// Posting goes through this interface; the service records what it posted
// (for its control interface and tests), can log it, and delivers it to the
// window endpoints of the machine root.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace osv::driver {

struct WindowPost {
    std::uint32_t window = 0;
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;

    bool operator==(const WindowPost&) const = default;
};

class WindowNotifier {
  public:
    virtual ~WindowNotifier() = default;
    // Queues a message for a window and returns at once, like PostMessage.
    // Called with the driver's state locked: it must not block and must not
    // call back into the driver.
    virtual void post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam,
                      std::uint32_t lParam) = 0;
};

// The service's notifier: keeps the latest posts for the control interface,
// when asked to writes one line per post to standard error, and, when asked
// to, delivers each post to its window. Delivery runs on a thread of its own,
// in the order posted, so that a slow or dead window never holds the driver.
class RecordingNotifier : public WindowNotifier {
  public:
    explicit RecordingNotifier(bool log = false, bool deliver = false);
    ~RecordingNotifier() override;
    RecordingNotifier(const RecordingNotifier&) = delete;
    RecordingNotifier& operator=(const RecordingNotifier&) = delete;

    void post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam,
              std::uint32_t lParam) override;
    std::vector<WindowPost> posts() const;

    static constexpr std::size_t kKept = 1000;

  private:
    void deliverLoop();

    const bool log_;
    mutable std::mutex mutex_;
    std::deque<WindowPost> posts_;

    std::mutex outboxMutex_;
    std::condition_variable outboxReady_;
    std::deque<WindowPost> outbox_;
    bool stopping_ = false;
    std::thread deliverer_;
};

}  // namespace osv::driver
