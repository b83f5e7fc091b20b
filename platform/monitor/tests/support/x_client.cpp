/*
 * Acts on a test's X display over its own Xlib connection: it fakes input through XTest, tries
 * grabs, maps windows and reads back stacking, geometry and pixels. The constructor opens the
 * connection and the other methods share it. Apart from hasXTest() and the destructor they do not
 * check it for null, so connected() has to be true first. Methods that send input or change
 * windows end in XSync, so the server has processed their requests when they return; what other
 * clients do in response may still be pending.
 */
#include "platform/monitor/tests/support/x_client.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace osv::monitor::testing {

namespace {

// The header keeps the connection as void* so that it needs no X headers; the type is put back
// here.
Display* dpy(void* p) {
    return static_cast<Display*>(p);
}

// Errors of this client's requests (a window gone meanwhile) are no reason
// to end the test program.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Newline is code 10, which is not the keysym of a key, so it is mapped to Return by hand. Other
// characters use their own code.
KeySym keySymOf(char c) {
    switch (c) {
        case '\n':
            return XK_Return;
        case ' ':
            return XK_space;
        default:
            // Without the unsigned step a char above 127 could be negative and widen to a huge
            // keysym: 0xE9 must stay 0xE9.
            return static_cast<KeySym>(static_cast<unsigned char>(c));  // Latin-1 keysyms are the code
    }
}

}  // namespace

XClient::XClient(const std::string& display) {
    // The handler belongs to the whole process, not to this connection, and stays in place after
    // the client is destroyed.
    XSetErrorHandler(ignoreErrors);
    display_ = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
    if (display_) XCloseDisplay(dpy(display_));
}

// The four numbers are required by the call and then dropped. Without a connection the query is
// not made and the answer is false.
bool XClient::hasXTest() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return display_ && XTestQueryExtension(dpy(display_), &event, &error, &major, &minor);
}

void XClient::type(const std::string& text) {
    Display* d = dpy(display_);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (char c : text) {
        const KeySym sym = keySymOf(c);
        const KeyCode code = XKeysymToKeycode(d, sym);
        // No key of the current layout gives this character, so it is skipped and the rest is
        // still typed.
        if (code == 0) continue;
        // Compares the character with what the key gives unshifted. For 'A' on a US layout the key
        // gives 'a', which differs, so Shift is held; for 'a' they match and it is not.
        const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    XSync(d, False);
}

// A name X does not know, or one without a key, becomes key code 0 and is passed over in both
// loops, so each key pressed is also let go.
void XClient::chord(const std::vector<std::string>& keyNames) {
    Display* d = dpy(display_);
    std::vector<KeyCode> codes;
    for (const std::string& name : keyNames)
        codes.push_back(XKeysymToKeycode(d, XStringToKeysym(name.c_str())));
    for (KeyCode c : codes)
        if (c) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        if (*it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
}

void XClient::click(int x, int y, unsigned button) {
    Display* d = dpy(display_);
    // The pointer moves first because a faked button event happens wherever the pointer is. Screen
    // -1 means the one the pointer is already on.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
}

bool XClient::keyboardGrabRefused() {
    Display* d = dpy(display_);
    const int result =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    // Only AlreadyGrabbed counts as refused. A grab that fails for another reason, such as a
    // frozen keyboard, gives false, just like one that succeeded.
    return result == AlreadyGrabbed;
}

bool XClient::pointerGrabRefused() {
    Display* d = dpy(display_);
    const int result = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XSync(d, False);
    return result == AlreadyGrabbed;
}

// Returns the window even if it did not become viewable within the five seconds, so a caller that
// depends on that asks viewable() itself.
unsigned long XClient::mapWindow(const Rect& where, bool overrideRedirect, bool fullscreenAbove) {
    Display* d = dpy(display_);
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    attributes.background_pixel = WhitePixel(d, screen);
    // keyPressesSeen() relies on KeyPressMask: without it the server would not send this window's
    // key presses to this client.
    attributes.event_mask = KeyPressMask | FocusChangeMask;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), where.x, where.y, where.width, where.height, 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(d, w, "other client");
    if (fullscreenAbove) {
        // Set before the window is mapped, since a window manager reads the wanted states from
        // this property when it first manages the window. Format 32 takes an array of longs, which
        // is what Atom is.
        Atom states[] = {XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False),
                         XInternAtom(d, "_NET_WM_STATE_ABOVE", False)};
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(states), 2);
    }
    // A window manager that is still starting may drop the first request:
    // asked again until it shows.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each round asks once and then looks every 5 ms for up to 200 ms, which gives about 25
    // requests in the 5 seconds.
    while (std::chrono::steady_clock::now() < end) {
        XMapRaised(d, w);
        XSync(d, False);
        const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!viewable(w) && std::chrono::steady_clock::now() < retry)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (viewable(w)) break;
    }
    return w;
}

void XClient::focus(unsigned long window) {
    Display* d = dpy(display_);
    XRaiseWindow(d, window);
    // X refuses the focus to a window that is not viewable. That error is swallowed by
    // ignoreErrors, so the call then simply has no effect.
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
}

int XClient::keyPressesSeen(unsigned long window) {
    Display* d = dpy(display_);
    // Brings in the events the server has already sent before counting. False keeps them in the
    // queue; True would throw away the very key presses to be counted. The loop below removes what
    // it counts, so the next call starts from zero.
    XSync(d, False);
    int n = 0;
    XEvent e;
    while (XCheckTypedWindowEvent(d, window, KeyPress, &e)) ++n;
    return n;
}

// Looks only at direct children of the root, from the bottom of the stack up, and the first match
// wins. A failed query gives 0, the same as no match.
unsigned long XClient::windowNamed(const std::string& name) {
    Display* d = dpy(display_);
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* windowName = nullptr;
        if (XFetchName(d, children[i], &windowName) && windowName) {
            if (name == windowName) found = children[i];
            XFree(windowName);
        }
    }
    if (children) XFree(children);
    return found;
}

bool XClient::viewable(unsigned long window) {
    XWindowAttributes a{};
    // A window destroyed meanwhile makes the attributes call fail, which reads as not viewable
    // rather than ending the program.
    return window && XGetWindowAttributes(dpy(display_), window, &a) && a.map_state == IsViewable;
}

Rect XClient::geometry(unsigned long window) {
    XWindowAttributes a{};
    // An all-zero Rect stands for no window or one that is gone.
    if (!window || !XGetWindowAttributes(dpy(display_), window, &a)) return {};
    return {a.x, a.y, a.width, a.height};
}

bool XClient::onTop(unsigned long window) {
    Display* d = dpy(display_);
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count)) return false;
    bool top = false;
    // Bottom to top: the last viewable one is on top.
    for (unsigned i = count; i-- > 0;) {
        // Unmapped windows higher in the stack are passed over. With A, W and an unmapped U from
        // bottom to top, U is skipped and W is found on top.
        if (viewable(children[i])) {
            top = children[i] == window;
            break;
        }
    }
    if (children) XFree(children);
    return top;
}

Rect XClient::root() {
    Display* d = dpy(display_);
    // Xlib answers this from what it learned when connecting, without asking the server.
    return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::vector<std::uint32_t> XClient::rootPixels() {
    Display* d = dpy(display_);
    const Rect r = root();
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(r.width),
                              static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
    // Row by row, so pixel (x, y) lands at y * width + x: on a 1280 wide root, (3, 2) is element
    // 2563. The mask drops bits above the 24 of the colour.
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu));
    XDestroyImage(image);
    return pixels;
}

bool XClient::windowManagerRuns() {
    Display* d = dpy(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // A missing property still returns Success, with no items, so the count has to be 1 as well.
    const bool runs = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                         &format, &count, &after, &data) == Success &&
                      count == 1;
    if (data) XFree(data);
    return runs;
}

}  // namespace osv::monitor::testing
