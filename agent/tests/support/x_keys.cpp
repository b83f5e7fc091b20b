/*
 * Sends fake key presses to an X display through the XTest extension, and grabs a key combination
 * so that other clients cannot. Each press function opens its own connection and closes it on
 * return, while a HeldKey keeps its connection open, since the grab lasts only as long as that.
 */
#include "agent/tests/support/x_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

namespace osv::korvid::testing {
namespace {

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// Null both when the display does not open and when it lacks XTest; in the second case the pointer
// closes the connection.
DisplayPtr openWithXTest(const std::string& display) {
    DisplayPtr d(XOpenDisplay(display.c_str()));
    if (!d) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d.get(), &event, &error, &major, &minor)) return nullptr;
    return d;
}

}  // namespace

bool canPressKeys(const std::string& display) {
    return openWithXTest(display) != nullptr;
}

bool pressControlShift(const std::string& display, unsigned long keysym) {
    DisplayPtr d = openWithXTest(display);
    if (!d) return false;
    const KeyCode key = XKeysymToKeycode(d.get(), keysym);
    const KeyCode control = XKeysymToKeycode(d.get(), XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d.get(), XK_Shift_L);
    // Keycode 0 means no key carries the keysym. Checked before the first press, so no modifier is
    // left down.
    if (key == 0 || control == 0 || shift == 0) return false;
    XTestFakeKeyEvent(d.get(), control, True, CurrentTime);
    XTestFakeKeyEvent(d.get(), shift, True, CurrentTime);
    XTestFakeKeyEvent(d.get(), key, True, CurrentTime);
    XTestFakeKeyEvent(d.get(), key, False, CurrentTime);
    XTestFakeKeyEvent(d.get(), shift, False, CurrentTime);
    XTestFakeKeyEvent(d.get(), control, False, CurrentTime);
    XSync(d.get(), False);
    return true;
}

bool pressKey(const std::string& display, unsigned long keysym) {
    DisplayPtr d = openWithXTest(display);
    if (!d) return false;
    const KeyCode key = XKeysymToKeycode(d.get(), keysym);
    if (key == 0) return false;
    XTestFakeKeyEvent(d.get(), key, True, CurrentTime);
    XTestFakeKeyEvent(d.get(), key, False, CurrentTime);
    XSync(d.get(), False);
    return true;
}

namespace {
// Xlib hands an error handler no data of the caller's, so the result goes through this variable.
bool grabFailed = false;
int noteGrabError(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) grabFailed = true;
    return 0;
}
}  // namespace

HeldKey::HeldKey(const std::string& display, unsigned long keysym) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    display_ = d;
    const KeyCode key = XKeysymToKeycode(d, keysym);
    if (key == 0) return;
    grabFailed = false;
    XErrorHandler previous = XSetErrorHandler(noteGrabError);
    XGrabKey(d, key, ControlMask | ShiftMask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    // XGrabKey returns before the server has answered. The sync brings a BadAccess, sent when
    // another client holds the combination, while noteGrabError is still installed.
    XSync(d, False);
    XSetErrorHandler(previous);
    held_ = !grabFailed;
}

HeldKey::~HeldKey() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace osv::korvid::testing
