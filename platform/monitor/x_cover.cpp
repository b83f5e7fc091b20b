#include "platform/monitor/x_cover.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>

#ifdef OSV_MONITOR_HAVE_X11
#include <QtGui/qguiapplication_platform.h>
#include <X11/Xlib.h>
#endif

namespace osv::monitor {

namespace {

constexpr int kRetryMs = 20;      // while a grab is still refused
constexpr int kReassertMs = 250;  // once both are held

#ifdef OSV_MONITOR_HAVE_X11
Display* qtDisplay() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Requests on our watching connection may meet a window that went meanwhile;
// those errors are expected there and must not end the process (Xlib's
// default handler would). Errors of other connections go on as before.
Display* gWatching = nullptr;
XErrorHandler gPrevious = nullptr;
int ignoreWatchErrors(Display* d, XErrorEvent* e) {
    if (d == gWatching) return 0;
    return gPrevious ? gPrevious(d, e) : 0;
}

Display* dpy(void* p) {
    return static_cast<Display*>(p);
}
#endif

}  // namespace

XCover::XCover(QWidget* window, std::function<void()> onHeld) : window_(window), onHeld_(std::move(onHeld)) {
    window_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::BypassWindowManagerHint);
    QRect area;
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->virtualGeometry();
#ifdef OSV_MONITOR_HAVE_X11
    if (Display* d = qtDisplay()) {
        qtDisplay_ = d;
        // The root spans every output, whatever the toolkit makes of them.
        const int screen = DefaultScreen(d);
        area = QRect(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
    }
#endif
    if (area.isValid()) window_->setGeometry(area);
    grabTimer_.setInterval(kRetryMs);
    connect(&grabTimer_, &QTimer::timeout, this, [this] { takeGrabs(); });
}

XCover::~XCover() {
    release();
}

void XCover::start() {
    if (started_) return;
    started_ = true;
#ifdef OSV_MONITOR_HAVE_X11
    if (qtDisplay_) {
        xid_ = window_->winId();
        if (Display* w = XOpenDisplay(DisplayString(dpy(qtDisplay_)))) {
            watch_ = w;
            gWatching = w;
            gPrevious = XSetErrorHandler(ignoreWatchErrors);
            XSelectInput(w, DefaultRootWindow(w), SubstructureNotifyMask | StructureNotifyMask);
            XSelectInput(w, xid_, VisibilityChangeMask | FocusChangeMask);
            XFlush(w);
            notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(w), QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readWatchEvents(); });
        }
        takeGrabs();
        grabTimer_.start();
        return;
    }
#endif
    window_->showFullScreen();
    held_ = true;
    if (onHeld_) onHeld_();
}

void XCover::takeGrabs() {
#ifdef OSV_MONITOR_HAVE_X11
    Display* d = dpy(qtDisplay_);
    if (!d || !xid_) return;
    raiseAbove();
    // Asked again even when held: the same client's grab is only renewed,
    // and one the toolkit let go (a popup closing) comes back.
    keyboard_ = XGrabKeyboard(d, xid_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    pointer_ = XGrabPointer(d, xid_, False,
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                                LeaveWindowMask,
                            GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    XFlush(d);
    if (keyboard_ && pointer_ && !held_) {
        held_ = true;
        grabTimer_.setInterval(kReassertMs);
        if (onHeld_) onHeld_();
    }
#endif
}

void XCover::raiseAbove() {
#ifdef OSV_MONITOR_HAVE_X11
    Display* w = dpy(watch_);
    if (!w || !xid_) return;
    XRaiseWindow(w, xid_);
    // The focus too, so that the toolkit keeps our window as the one its
    // keys are for; only a viewable window can take it.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(w, xid_, &attributes) && attributes.map_state == IsViewable) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(w, &focus, &revert);
        if (focus != xid_) XSetInputFocus(w, xid_, RevertToParent, CurrentTime);
    }
    XFlush(w);
#endif
}

void XCover::readWatchEvents() {
#ifdef OSV_MONITOR_HAVE_X11
    Display* w = dpy(watch_);
    if (!w) return;
    bool raise = false;
    while (XPending(w) > 0) {
        XEvent e;
        XNextEvent(w, &e);
        switch (e.type) {
            case MapNotify:
                raise |= e.xmap.window != xid_;
                break;
            case ConfigureNotify:
                if (e.xconfigure.window == DefaultRootWindow(w)) {
                    // The root changed size (an output came or went).
                    window_->setGeometry(0, 0, e.xconfigure.width, e.xconfigure.height);
                } else {
                    raise |= e.xconfigure.window != xid_;
                }
                break;
            case CirculateNotify:
                raise |= e.xcirculate.window != xid_;
                break;
            case VisibilityNotify:
                raise |= e.xvisibility.state != VisibilityUnobscured;
                break;
            case FocusOut:
                raise = true;
                break;
            default:
                break;
        }
    }
    if (raise) raiseAbove();
#endif
}

void XCover::release() {
    grabTimer_.stop();
#ifdef OSV_MONITOR_HAVE_X11
    notifier_.reset();
    if (Display* w = dpy(watch_)) {
        XCloseDisplay(w);
        if (gWatching == w) {
            XSetErrorHandler(gPrevious);
            gWatching = nullptr;
        }
        watch_ = nullptr;
    }
    if (Display* d = dpy(qtDisplay_); d && (keyboard_ || pointer_)) {
        XUngrabKeyboard(d, CurrentTime);
        XUngrabPointer(d, CurrentTime);
        XFlush(d);
    }
#endif
    keyboard_ = pointer_ = false;
}

}  // namespace osv::monitor
