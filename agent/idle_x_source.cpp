// The display's idle time from the X screen-saver extension.
#include <memory>

#include "agent/idle_activity.h"

#ifdef OSV_KORVID_HAVE_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace osv::korvid {

#ifdef OSV_KORVID_HAVE_XSS
namespace {

class XIdle {
  public:
    ~XIdle() {
        if (display_) XCloseDisplay(display_);
    }
    std::optional<std::chrono::milliseconds> read() {
        if (!tried_) {
            tried_ = true;
            display_ = XOpenDisplay(nullptr);
            int event = 0;
            int error = 0;
            if (display_ && !XScreenSaverQueryExtension(display_, &event, &error)) {
                XCloseDisplay(display_);
                display_ = nullptr;
            }
        }
        if (!display_) return std::nullopt;
        XScreenSaverInfo info{};
        if (!XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), &info)) return std::nullopt;
        return std::chrono::milliseconds(info.idle);
    }

  private:
    bool tried_ = false;
    Display* display_ = nullptr;
};

}  // namespace

IdleTimeSource xIdleTimeSource() {
    // Opened lazily, so that a process without a display pays nothing; the
    // connection is shared by copies of the source and closed with the last.
    auto idle = std::make_shared<XIdle>();
    return [idle] { return idle->read(); };
}
#else
IdleTimeSource xIdleTimeSource() {
    return [] { return std::optional<std::chrono::milliseconds>{}; };
}
#endif

}  // namespace osv::korvid
