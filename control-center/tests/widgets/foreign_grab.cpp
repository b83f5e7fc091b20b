/*
 * Grabs Ctrl+Alt and one letter on the root window through an X connection of its own, and counts
 * the grab as held only if the server sent back no error for it.
 */
#include "control-center/tests/widgets/foreign_grab.h"

#include <X11/Xlib.h>

namespace osv::mirka::testing {

namespace {
bool gRefused = false;
int recordError(Display*, XErrorEvent*) {
    gRefused = true;
    return 0;
}
}  // namespace

ForeignKeyGrab::ForeignKeyGrab(const std::string& display, char key) {
    Display* d = XOpenDisplay(display.c_str());
    display_ = d;
    if (!d) return;
    XSync(d, False);
    gRefused = false;
    XErrorHandler previous = XSetErrorHandler(recordError);
    XGrabKey(d, XKeysymToKeycode(d, static_cast<KeySym>(key)), ControlMask | Mod1Mask, DefaultRootWindow(d),
             True, GrabModeAsync, GrabModeAsync);
    // XGrabKey only queues its request. This round trip brings any refusal in while recordError is
    // still installed.
    XSync(d, False);
    XSetErrorHandler(previous);
    held_ = !gRefused;
}

ForeignKeyGrab::~ForeignKeyGrab() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace osv::mirka::testing
