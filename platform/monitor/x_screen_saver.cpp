#include "platform/monitor/x_screen_saver.h"

#ifdef OSV_MONITOR_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace osv::monitor {

bool turnOffXScreenSaver() {
#ifdef OSV_MONITOR_HAVE_X11
    // The display of $DISPLAY; none on Wayland without X or with no display.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &preferBlanking, &allowExposures);
    XSetScreenSaver(display, 0, interval, preferBlanking, allowExposures);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
#else
    return false;
#endif
}

}  // namespace osv::monitor
