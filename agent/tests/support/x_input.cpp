/*
 * Resets the X server's screen saver timer over a short-lived connection, waiting for the server
 * before closing.
 */
#include "agent/tests/support/x_input.h"

#include <X11/Xlib.h>

namespace osv::korvid::testing {

bool touchDisplay(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XForceScreenSaver(d, ScreenSaverReset);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

}  // namespace osv::korvid::testing
