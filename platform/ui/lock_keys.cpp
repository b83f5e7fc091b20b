/*
 * Reads the three lock keys through the installed reader or, when that is empty, from the X
 * keyboard indicators. The reader slot has no lock of its own, so reads and changes belong on one
 * thread.
 */
#include "platform/ui/lock_keys.h"

#include <QGuiApplication>
#include <utility>

#if defined(OSV_UI_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace osv::ui {

namespace {

LockKeyReader& readerSlot() {
    static LockKeyReader r;
    return r;
}

LockKeys displayLockKeys() {
    LockKeys k;
#if defined(OSV_UI_HAVE_X11) && QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return k;
    auto lit = [display](const char* name) {
        // True asks for existing atoms only, so a name the server does not know gives None and
        // reads as off.
        Atom atom = XInternAtom(display, name, True);
        if (atom == None) return false;
        Bool on = False;
        if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return false;
        return on == True;
    };
    k.caps = lit("Caps Lock");
    k.num = lit("Num Lock");
    k.scroll = lit("Scroll Lock");
#endif
    return k;
}

}  // namespace

LockKeys readLockKeys() {
    const LockKeyReader& r = readerSlot();
    return r ? r() : displayLockKeys();
}

LockKeyReader setLockKeyReader(LockKeyReader reader) {
    return std::exchange(readerSlot(), std::move(reader));
}

}  // namespace osv::ui
