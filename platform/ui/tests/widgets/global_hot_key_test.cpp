// The system-wide hot key: the registry form as X sees it, grabs on a
// virtual X server of the test's own against a key another client holds, and
// presses sent by another client reaching the Qt thread.
#include "platform/ui/global_hot_key.h"

#include <gtest/gtest.h>

// Qt before the X headers, whose macros break Qt's.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/monitor/tests/support/x_server.h"

#if defined(OSV_UI_TEST_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif
#if defined(OSV_UI_TEST_HAVE_XTST)
#include <X11/extensions/XTest.h>
#endif

using namespace osv::ui;

namespace {

TEST(GlobalHotKey, RegistryFormMapsToTheXCombination) {
    struct Row {
        std::uint16_t form;
        std::optional<HotKeyCombination> expected;
    };
    const Row rows[] = {
        {0x0659, HotKeyCombination{'y', kXControlMask | kXShiftMask}},                  // Control+Shift+Y
        {0x017b, HotKeyCombination{0xffc9, kXMod1Mask}},                                // Alt+F12
        {0x0787, HotKeyCombination{0xffd5, kXMod1Mask | kXControlMask | kXShiftMask}},  // F24
        {0x0441, HotKeyCombination{'a', kXShiftMask}},
        {0x0230, HotKeyCombination{'0', kXControlMask}},
        {0x0239, HotKeyCombination{'9', kXControlMask}},
        {0x0260, HotKeyCombination{0xffb0, kXControlMask}},                // keypad 0
        {0x0270, HotKeyCombination{0xffbe, kXControlMask}},                // F1
        {0x0090, HotKeyCombination{0xff7f, 0}},                            // Num Lock, no modifier
        {0x062e, HotKeyCombination{0xffff, kXControlMask | kXShiftMask}},  // Delete
        {0x02de, HotKeyCombination{'\'', kXControlMask}},
        {0x0000, std::nullopt},  // no key at all
        {0x0600, std::nullopt},
        {0x0607, std::nullopt},  // a virtual key without an X key
        {0x06ff, std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(hotKeyCombinationOf(r.form), r.expected) << std::hex << r.form;
}

// DISPLAY set to a virtual server for the test's length, restored after.
class HotKeyOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!osv::monitor::testing::VirtualXServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
#if !defined(OSV_UI_TEST_HAVE_X11)
        GTEST_SKIP() << "built without the X client library";
#endif
        server_.emplace();
        if (!server_->started()) GTEST_SKIP() << "Xvfb did not start";
        if (const char* previous = std::getenv("DISPLAY")) previous_ = previous;
        ::setenv("DISPLAY", server_->display().c_str(), 1);
    }
    void TearDown() override {
        if (previous_)
            ::setenv("DISPLAY", previous_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    std::optional<osv::monitor::testing::VirtualXServer> server_;
    std::optional<std::string> previous_;
};

#if defined(OSV_UI_TEST_HAVE_X11)
bool gOtherRefused = false;
int recordOtherError(Display*, XErrorEvent*) {
    gOtherRefused = true;
    return 0;
}

// Another X client, grabbing combinations on the root window.
class OtherClient {
  public:
    explicit OtherClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~OtherClient() { XCloseDisplay(d_); }
    // False when the server refused the grab.
    bool grab(KeySym sym, unsigned modifiers) {
        XSync(d_, False);
        gOtherRefused = false;
        XErrorHandler previous = XSetErrorHandler(recordOtherError);
        XGrabKey(d_, XKeysymToKeycode(d_, sym), modifiers, DefaultRootWindow(d_), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(d_, False);
        XSetErrorHandler(previous);
        return !gOtherRefused;
    }

  private:
    Display* d_;
};

TEST_F(HotKeyOnX, AKeyAnotherClientHoldsIsTakenAndOthersRegister) {
    OtherClient other(server_->display());
    ASSERT_TRUE(other.grab('y', ControlMask | ShiftMask));
    EXPECT_EQ(GlobalHotKey::trial(0x0659), HotKeyGrab::Taken);
    EXPECT_EQ(GlobalHotKey::trial(0x0359), HotKeyGrab::Registered);  // Control+Alt+Y is free
    EXPECT_EQ(GlobalHotKey::trial(0x017b), HotKeyGrab::Registered);
    EXPECT_EQ(GlobalHotKey::trial(0x0607), HotKeyGrab::Taken);  // no X key: cannot be grabbed
    // Held by the other client only with Caps Lock on: still not ours to have.
    OtherClient caps(server_->display());
    ASSERT_TRUE(caps.grab('b', ControlMask | LockMask));
    EXPECT_EQ(GlobalHotKey::trial(0x0242), HotKeyGrab::Taken);
}

TEST_F(HotKeyOnX, AGrabHoldsUntilReleasedOrReplacedAndCoversTheLocks) {
    OtherClient other(server_->display());
    {
        GlobalHotKey key([] {});
        ASSERT_EQ(key.grab(0x034b), HotKeyGrab::Registered);  // Control+Alt+K
        EXPECT_EQ(GlobalHotKey::trial(0x034b), HotKeyGrab::Taken);
        // The press with Caps Lock or Num Lock on is ours as well.
        EXPECT_FALSE(other.grab('k', ControlMask | Mod1Mask | LockMask));
        EXPECT_FALSE(other.grab('k', ControlMask | Mod1Mask | Mod2Mask));
        EXPECT_FALSE(other.grab('k', ControlMask | Mod1Mask | LockMask | Mod2Mask));
        ASSERT_EQ(key.grab(0x0659), HotKeyGrab::Registered);  // replaces Control+Alt+K
        EXPECT_EQ(GlobalHotKey::trial(0x034b), HotKeyGrab::Registered);
        EXPECT_EQ(GlobalHotKey::trial(0x0659), HotKeyGrab::Taken);
        key.release();
        EXPECT_EQ(GlobalHotKey::trial(0x0659), HotKeyGrab::Registered);
        ASSERT_EQ(key.grab(0x0659), HotKeyGrab::Registered);
    }
    EXPECT_EQ(GlobalHotKey::trial(0x0659), HotKeyGrab::Registered);  // the destructor released it
}

#if defined(OSV_UI_TEST_HAVE_XTST)
// Another client that types on the server's keyboard through the X test
// extension, as a person would: modifiers held, the key tapped, and the lock
// keys toggled by a tap of their own.
class FakeKeyboard {
  public:
    explicit FakeKeyboard(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~FakeKeyboard() {
        if (d_) XCloseDisplay(d_);
    }
    bool available() {
        int event = 0, error = 0, major = 0, minor = 0;
        return d_ && XTestQueryExtension(d_, &event, &error, &major, &minor);
    }
    void chord(std::initializer_list<KeySym> held, KeySym key) {
        for (KeySym m : held) send(m, true);
        tap(key);
        for (auto m = std::rbegin(held); m != std::rend(held); ++m) send(*m, false);
    }
    void tap(KeySym key) {
        send(key, true);
        send(key, false);
    }
    // The modifier bits latched on now (Caps Lock, Num Lock).
    unsigned lockedModifiers() {
        XkbStateRec state{};
        XkbGetState(d_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }
    unsigned maskOf(KeySym sym) { return XkbKeysymToModifiers(d_, sym); }

  private:
    void send(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    Display* d_;
};

// Presses counted by the hot key, and the thread each came on.
struct PressLog {
    int count = 0;
    std::vector<std::thread::id> threads;
    std::function<void()> recorder() {
        return [this] {
            ++count;
            threads.push_back(std::this_thread::get_id());
        };
    }
};

// Runs the Qt event loop until `log` holds `count` presses or five seconds pass (a loaded machine).
bool waitForPresses(const PressLog& log, int count) {
    QDeadlineTimer deadline(std::chrono::seconds(5));
    while (log.count < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return log.count >= count;
}

// Events still on their way are given a moment to arrive.
void settle() {
    QDeadlineTimer deadline(std::chrono::milliseconds(150));
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class HotKeyPressOnX : public HotKeyOnX {
  protected:
    void SetUp() override {
        HotKeyOnX::SetUp();
        if (IsSkipped()) return;
        static int argc = 1;
        static char name[] = "osv_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        keyboard_.emplace(server_->display());
        if (!keyboard_->available()) GTEST_SKIP() << "the X server has no test extension";
    }
    void TearDown() override {
        keyboard_.reset();
        app_.reset();
        HotKeyOnX::TearDown();
    }
    std::unique_ptr<QCoreApplication> app_;
    std::optional<FakeKeyboard> keyboard_;
};

TEST_F(HotKeyPressOnX, APressReachesTheQtThreadWhateverLocksAreOn) {
    PressLog log;
    GlobalHotKey key(log.recorder());
    ASSERT_EQ(key.grab(0x0659), HotKeyGrab::Registered);  // Control+Shift+Y
    const unsigned capsLock = keyboard_->maskOf(XK_Caps_Lock);
    const unsigned numLock = keyboard_->maskOf(XK_Num_Lock);
    ASSERT_NE(numLock, 0u) << "the server's keyboard has no Num Lock modifier";
    const struct {
        const char* name;
        std::vector<KeySym> toggle;  // lock keys tapped before the press
        unsigned locked;             // the locks on while the key is pressed
    } cases[] = {
        {"no lock", {}, 0},
        {"Caps Lock", {XK_Caps_Lock}, capsLock},
        {"Num Lock", {XK_Caps_Lock, XK_Num_Lock}, numLock},  // Caps Lock off again
        {"both locks", {XK_Caps_Lock}, capsLock | numLock},
        {"no lock again", {XK_Caps_Lock, XK_Num_Lock}, 0},
    };
    int expected = 0;
    for (const auto& c : cases) {
        for (KeySym lock : c.toggle) keyboard_->tap(lock);
        ASSERT_EQ(keyboard_->lockedModifiers() & (capsLock | numLock), c.locked) << c.name;
        keyboard_->chord({XK_Control_L, XK_Shift_L}, XK_y);
        ++expected;
        EXPECT_TRUE(waitForPresses(log, expected)) << c.name;
    }
    settle();
    EXPECT_EQ(log.count, expected) << "one call for each press, none for the releases";
    for (std::thread::id t : log.threads) EXPECT_EQ(t, std::this_thread::get_id());
}

TEST_F(HotKeyPressOnX, OnlyTheGrabbedCombinationCallsAndAReleasedKeyIsSilent) {
    PressLog lock, other;
    GlobalHotKey lockKey(lock.recorder());
    GlobalHotKey otherKey(other.recorder());
    ASSERT_EQ(lockKey.grab(0x034b), HotKeyGrab::Registered);   // Control+Alt+K
    ASSERT_EQ(otherKey.grab(0x017b), HotKeyGrab::Registered);  // Alt+F12, a marker
    // Near misses: the key alone, one modifier short, one too many.
    keyboard_->tap(XK_k);
    keyboard_->chord({XK_Control_L}, XK_k);
    keyboard_->chord({XK_Alt_L}, XK_k);
    keyboard_->chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_k);
    keyboard_->chord({XK_Control_L, XK_Alt_L}, XK_j);
    // The marker, sent after them, arrives after anything they caused.
    keyboard_->chord({XK_Alt_L}, XK_F12);
    ASSERT_TRUE(waitForPresses(other, 1));
    settle();
    EXPECT_EQ(lock.count, 0);

    keyboard_->chord({XK_Control_L, XK_Alt_L}, XK_k);
    EXPECT_TRUE(waitForPresses(lock, 1));

    // Released, then replaced: the old combination no longer calls.
    lockKey.release();
    keyboard_->chord({XK_Control_L, XK_Alt_L}, XK_k);
    ASSERT_EQ(lockKey.grab(0x0659), HotKeyGrab::Registered);
    keyboard_->chord({XK_Control_L, XK_Alt_L}, XK_k);
    keyboard_->chord({XK_Alt_L}, XK_F12);
    ASSERT_TRUE(waitForPresses(other, 2));
    settle();
    EXPECT_EQ(lock.count, 1);
    keyboard_->chord({XK_Control_L, XK_Shift_L}, XK_y);
    EXPECT_TRUE(waitForPresses(lock, 2));
}
#endif
#endif

TEST(GlobalHotKeyWithoutDisplay, NothingIsGrabbed) {
    ::unsetenv("DISPLAY");
    EXPECT_EQ(GlobalHotKey::trial(0x0659), HotKeyGrab::NoDisplay);
    GlobalHotKey key([] {});
    EXPECT_EQ(key.grab(0x0659), HotKeyGrab::NoDisplay);
    key.release();
}

}  // namespace
