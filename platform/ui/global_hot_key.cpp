#include "platform/ui/global_hot_key.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#if defined(OSV_UI_HAVE_X11)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace osv::ui {

namespace {

// Registry-form modifier bits.
constexpr std::uint16_t kFormAlt = 0x01;
constexpr std::uint16_t kFormControl = 0x02;
constexpr std::uint16_t kFormShift = 0x04;

struct KeyRow {
    std::uint8_t virtualKey;
    std::uint32_t keySym;
};

// Virtual keys other than letters, digits and F1-F24, with their X key
// symbols. Letters and digits map by rule below.
constexpr KeyRow kNamedKeys[] = {
    {0x08, 0xff08},  // Backspace
    {0x09, 0xff09},  // Tab
    {0x0d, 0xff0d},  // Return
    {0x13, 0xff13},  // Pause
    {0x1b, 0xff1b},  // Escape
    {0x20, 0x0020},  // space
    {0x21, 0xff55},  // Page Up
    {0x22, 0xff56},  // Page Down
    {0x23, 0xff57},  // End
    {0x24, 0xff50},  // Home
    {0x25, 0xff51},  // Left
    {0x26, 0xff52},  // Up
    {0x27, 0xff53},  // Right
    {0x28, 0xff54},  // Down
    {0x2c, 0xff61},  // Print
    {0x2d, 0xff63},  // Insert
    {0x2e, 0xffff},  // Delete
    {0x6a, 0xffaa},  // keypad *
    {0x6b, 0xffab},  // keypad +
    {0x6c, 0xffac},  // keypad separator
    {0x6d, 0xffad},  // keypad -
    {0x6e, 0xffae},  // keypad decimal
    {0x6f, 0xffaf},  // keypad /
    {0x90, 0xff7f},  // Num Lock
    {0x91, 0xff14},  // Scroll Lock
    {0xba, 0x003b},  // ;
    {0xbb, 0x003d},  // =
    {0xbc, 0x002c},  // ,
    {0xbd, 0x002d},  // -
    {0xbe, 0x002e},  // .
    {0xbf, 0x002f},  // /
    {0xc0, 0x0060},  // `
    {0xdb, 0x005b},  // [
    {0xdc, 0x005c},  // backslash
    {0xdd, 0x005d},  // ]
    {0xde, 0x0027},  // '
};

std::uint32_t keySymOf(std::uint8_t vk) {
    if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';  // the unshifted letter
    if (vk >= '0' && vk <= '9') return vk;
    if (vk >= 0x60 && vk <= 0x69) return 0xffb0u + (vk - 0x60u);  // keypad 0-9
    if (vk >= 0x70 && vk <= 0x87) return 0xffbeu + (vk - 0x70u);  // F1-F24
    for (const KeyRow& r : kNamedKeys)
        if (r.virtualKey == vk) return r.keySym;
    return 0;
}

}  // namespace

std::optional<HotKeyCombination> hotKeyCombinationOf(std::uint16_t registryForm) {
    const std::uint32_t keySym = keySymOf(static_cast<std::uint8_t>(registryForm & 0xff));
    if (keySym == 0) return std::nullopt;
    const std::uint16_t form = registryForm >> 8;
    HotKeyCombination c;
    c.keySym = keySym;
    if (form & kFormAlt) c.modifiers |= kXMod1Mask;
    if (form & kFormControl) c.modifiers |= kXControlMask;
    if (form & kFormShift) c.modifiers |= kXShiftMask;
    return c;
}

#if defined(OSV_UI_HAVE_X11)

namespace {

// X reports a refused grab asynchronously, through the process-wide error
// handler; a grab is therefore a short window in which that handler is ours
// and the request is synced, and only one such window is open at a time.
std::mutex& grabWindowMutex() {
    static std::mutex m;
    return m;
}
Display* gGrabDisplay = nullptr;
bool gGrabRefused = false;
XErrorHandler gPreviousHandler = nullptr;

int recordGrabError(Display* d, XErrorEvent* e) {
    if (d == gGrabDisplay) {
        gGrabRefused = true;
        return 0;
    }
    return gPreviousHandler ? gPreviousHandler(d, e) : 0;
}

class GrabWindow {
  public:
    explicit GrabWindow(Display* d) : lock_(grabWindowMutex()) {
        XSync(d, False);  // errors of earlier requests are not ours to judge
        gGrabDisplay = d;
        gGrabRefused = false;
        gPreviousHandler = XSetErrorHandler(recordGrabError);
        display_ = d;
    }
    ~GrabWindow() {
        XSync(display_, False);
        XSetErrorHandler(gPreviousHandler);
        gGrabDisplay = nullptr;
    }
    bool refused() {
        XSync(display_, False);
        return gGrabRefused;
    }

  private:
    std::lock_guard<std::mutex> lock_;
    Display* display_ = nullptr;
};

// The modifier bit that Num Lock sets on this keyboard; 0 when none does.
unsigned numLockMask(Display* d) {
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return 0;
    for (int m = 0; m < 8 && numLock != 0; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

struct GlobalHotKey::State {
    std::function<void()> onPressed;
    Display* display = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    KeyCode keyCode = 0;
    std::vector<unsigned> grabbedModifiers;

    ~State() {
        notifier.reset();
        if (display) XCloseDisplay(display);
    }

    bool open() {
        if (display) return true;
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        if (QCoreApplication::instance()) {
            notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this] { readEvents(); });
        }
        return true;
    }

    void readEvents() {
        while (display && XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == KeyPress && keyCode != 0 && e.xkey.keycode == keyCode && onPressed) onPressed();
        }
    }

    void ungrabAll() {
        if (!display) return;
        const Window root = DefaultRootWindow(display);
        for (unsigned m : grabbedModifiers) XUngrabKey(display, keyCode, m, root);
        grabbedModifiers.clear();
        keyCode = 0;
        XSync(display, False);
    }
};

GlobalHotKey::GlobalHotKey(std::function<void()> onPressed) : state_(std::make_unique<State>()) {
    state_->onPressed = std::move(onPressed);
}

GlobalHotKey::~GlobalHotKey() {
    release();
}

HotKeyGrab GlobalHotKey::grab(std::uint16_t registryForm) {
    release();
    if (!state_->open()) return HotKeyGrab::NoDisplay;
    const auto combination = hotKeyCombinationOf(registryForm);
    if (!combination) return HotKeyGrab::Taken;
    Display* d = state_->display;
    const KeyCode code = XKeysymToKeycode(d, combination->keySym);
    if (code == 0) return HotKeyGrab::Taken;  // no such key on this keyboard
    const unsigned num = numLockMask(d);
    const std::array<unsigned, 4> extras{0u, LockMask, num, LockMask | num};
    const Window root = DefaultRootWindow(d);
    bool refused = false;
    {
        GrabWindow window(d);
        state_->keyCode = code;
        for (unsigned extra : extras) {
            const unsigned m = combination->modifiers | extra;
            if (std::find(state_->grabbedModifiers.begin(), state_->grabbedModifiers.end(), m) !=
                state_->grabbedModifiers.end())
                continue;  // without Num Lock on this keyboard, two rows are one
            XGrabKey(d, code, m, root, True, GrabModeAsync, GrabModeAsync);
            state_->grabbedModifiers.push_back(m);
        }
        refused = window.refused();
    }
    if (refused) {
        state_->ungrabAll();
        return HotKeyGrab::Taken;
    }
    state_->readEvents();  // anything the syncs queued
    return HotKeyGrab::Registered;
}

void GlobalHotKey::release() {
    state_->ungrabAll();
}

#else  // no X client library: there is never a display to grab on

struct GlobalHotKey::State {
    std::function<void()> onPressed;
};

GlobalHotKey::GlobalHotKey(std::function<void()> onPressed) : state_(std::make_unique<State>()) {
    state_->onPressed = std::move(onPressed);
}
GlobalHotKey::~GlobalHotKey() = default;
HotKeyGrab GlobalHotKey::grab(std::uint16_t) {
    return HotKeyGrab::NoDisplay;
}
void GlobalHotKey::release() {}

#endif

HotKeyGrab GlobalHotKey::trial(std::uint16_t registryForm) {
    GlobalHotKey key([] {});
    return key.grab(registryForm);  // released as `key` goes
}

}  // namespace osv::ui
