// The system-wide hot key: the registry form as X sees it, and grabs on a
// virtual X server of the test's own against a key another client holds.
#include "platform/ui/global_hot_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/monitor/tests/support/x_server.h"

#if defined(OSV_UI_TEST_HAVE_X11)
#include <X11/Xlib.h>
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
#endif

TEST(GlobalHotKeyWithoutDisplay, NothingIsGrabbed) {
    ::unsetenv("DISPLAY");
    EXPECT_EQ(GlobalHotKey::trial(0x0659), HotKeyGrab::NoDisplay);
    GlobalHotKey key([] {});
    EXPECT_EQ(key.grab(0x0659), HotKeyGrab::NoDisplay);
    key.release();
}

}  // namespace
