#pragma once
// How the driver reaches windows: the agent's window (commands 14000 and
// 14001) and a control-center dialog that asked for a scan (its own command).
// Posting goes through this interface so that the cross-process window
// endpoints can take it over; until then the service records what it posted
// and can log it.
#include <cstdint>
#include <deque>
#include <mutex>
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
    virtual void post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) = 0;
};

// The service's default: keeps the latest posts for the control interface
// and, when asked to, writes one line per post to standard error.
class RecordingNotifier : public WindowNotifier {
public:
    explicit RecordingNotifier(bool log = false) : log_(log) {}
    void post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override;
    std::vector<WindowPost> posts() const;

    static constexpr std::size_t kKept = 1000;

private:
    const bool log_;
    mutable std::mutex mutex_;
    std::deque<WindowPost> posts_;
};

}  // namespace osv::driver
