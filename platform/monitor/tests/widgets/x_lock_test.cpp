// The screen lock on a virtual X server of the test's own, as a person and
// other programs meet it: keys typed through XTest (never into the widget),
// another client's grabs, windows, focus and window-manager keys, two
// monitors, and the holder killed.

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audit-log-library/trelmark.h"
#include "platform/monitor/lock_files.h"
#include "platform/monitor/tests/support/lock_holder.h"
#include "platform/monitor/tests/support/x_client.h"
#include "platform/monitor/tests/support/x_server.h"
#include "platform/monitor/tests/widgets/monitor_fixture.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/single_instance.h"

namespace osv::monitor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLockName = "Tavisk Ostrival Screen Lock";
constexpr std::uint32_t kBlack = 0x000000;

// Spins this process's loop (the lock's keeper lives in it) until `done`.
template <class F>
bool until(F done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void savePicture(XClient& x, const std::string& name) {
    const Rect r = x.root();
    const std::vector<std::uint32_t> pixels = x.rootPixels();
    QImage image(r.width, r.height, QImage::Format_RGB32);
    for (int y = 0; y < r.height; ++y)
        for (int col = 0; col < r.width; ++col)
            image.setPixel(col, y, pixels[static_cast<std::size_t>(y) * r.width + col]);
    const std::filesystem::path file = ui::testing::screenshotDir() / "monitor" / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
}

class XLockTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        if (!VirtualXServer::installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    }
    void TearDown() override {
        MonitorTest::TearDown();  // the keeper goes with the application
        endHolders();
        other_.reset();
        wm_.reset();
        server_.reset();
        if (previous_)
            ::setenv("DISPLAY", previous_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    // The server, another client on it, and alice logged on in this process.
    void start(const std::string& screen = "1280x1024x24", bool auditing = false) {
        server_ = std::make_unique<VirtualXServer>(screen);
        ASSERT_TRUE(server_->started()) << "Xvfb did not start";
        if (const char* previous = std::getenv("DISPLAY")) previous_ = previous;
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        other_ = std::make_unique<XClient>(server_->display());
        ASSERT_TRUE(other_->connected());
        if (!other_->hasXTest()) GTEST_SKIP() << "the X server offers no XTest";
        std::vector<std::string> args{"alice:Start-1", "bob:Bob-pass1"};
        if (auditing) args.insert(args.begin(), "--auditing");
        install(args);
        ASSERT_EQ(logOn("alice", "Start-1"), 1);
    }

    // Locks and waits until the screen is held; the lock's window.
    unsigned long lock() {
        LockScreen();
        EXPECT_TRUE(until([] { return GetScreenSaverStatus() == 1; })) << "the lock never held the screen";
        unsigned long window = 0;
        EXPECT_TRUE(until([&] { return (window = other_->windowNamed(kLockName)) != 0; }));
        return window;
    }

    // The screen is locked: nobody else can take keyboard or pointer.
    bool locked() { return other_->keyboardGrabRefused() && other_->pointerGrabRefused(); }
    bool unlocked() {
        return GetScreenSaverStatus() == 0 && !other_->keyboardGrabRefused() && !other_->pointerGrabRefused();
    }

    std::unique_ptr<VirtualXServer> server_;
    std::unique_ptr<XClient> other_;
    std::unique_ptr<osv::testing::ChildProcess> wm_;
    std::optional<std::string> previous_;
};

TEST_F(XLockTest, TheTypedPasswordUnlocksAndNoOtherClientGetsTheInputMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(start("1280x1024x24", true));
    // Auditing is the agent's to switch on: this test stands in for it.
    osv::win::SingleInstance agentClaim("KORVID");
    ASSERT_EQ(InitializeAuditing(), 1);
    const unsigned long client = other_->mapWindow({100, 100, 400, 300}, true);
    other_->focus(client);

    const unsigned long window = lock();
    EXPECT_TRUE(locked());
    EXPECT_TRUE(screenLockMarked());
    EXPECT_TRUE(other_->geometry(window).covers(other_->root()));
    savePicture(*other_, "screen-lock");

    // Another client takes the focus, Alt+Tab, and a wrong password: all
    // typed at the lock, none at the client.
    other_->focus(client);
    other_->chord({"Alt_L", "Tab"});
    other_->type("Bob-pass1\n");
    other_->type("typed at the other client");
    EXPECT_FALSE(until([] { return GetScreenSaverStatus() == 0; }, 300ms));
    EXPECT_TRUE(locked());
    EXPECT_EQ(other_->keyPressesSeen(client), 0);

    // Backspace clears what was typed after the wrong password.
    for (int i = 0; i < 40; ++i) other_->chord({"BackSpace"});
    other_->type("Start-1\n");
    EXPECT_TRUE(until([&] { return unlocked(); }));
    EXPECT_FALSE(screenLockMarked());
    EXPECT_TRUE(until([&] { return !other_->viewable(window); }));
    EXPECT_EQ(other_->keyPressesSeen(client), 0);

    // Lock, failed return and return are in the log, in that order.
    ShutdownAuditing();
    char logPath[TRELMARK_PATH_SIZE] = {};
    ASSERT_TRUE(ReturnTrelmarkPath(logPath));
    CTrelmark log;
    ASSERT_TRUE(log.OpenFile(logPath));
    HV_AUDITINFO record{};
    std::vector<int> codes;
    while (log.ReadAuditRecord(&record))
        if (record.code == 29 || record.code == 30 || record.code == 36) codes.push_back(record.code);
    EXPECT_EQ(codes, (std::vector<int>{29, 36, 30}));
}

TEST_F(XLockTest, WindowsMappedAfterTheLockStayBelowIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const unsigned long window = lock();
    const Rect root = other_->root();
    // A popup that bypasses the window manager, and a window that asks for
    // full screen above the others.
    other_->mapWindow({0, 0, root.width, root.height}, true);
    EXPECT_TRUE(until([&] { return other_->onTop(window); }));
    other_->mapWindow({0, 0, root.width, root.height}, false, true);
    EXPECT_TRUE(until([&] { return other_->onTop(window); }));
    // What shows is the lock's black, not the white windows.
    EXPECT_TRUE(until([&] { return other_->rootPixels()[10 * root.width + 10] == kBlack; }));
    EXPECT_TRUE(locked());
    other_->type("Start-1\n");
    EXPECT_TRUE(until([&] { return unlocked(); }));
}

TEST_F(XLockTest, WindowManagerKeysAndClicksReachNothing) {
    if (!std::filesystem::exists("/usr/bin/openbox"))
        GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
    ASSERT_NO_FATAL_FAILURE(start());
    wm_ = std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{
        "/usr/bin/openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"});
    ASSERT_TRUE(until([&] { return other_->windowManagerRuns(); }, 10s)) << "openbox did not start";
    const unsigned long client = other_->mapWindow({50, 50, 300, 200}, false);
    ASSERT_TRUE(other_->viewable(client)) << "the window manager did not show a window";
    other_->focus(client);

    const unsigned long window = lock();
    // Another desktop, show the desktop, the next window, the manager's
    // menus on the root.
    other_->chord({"Control_L", "Alt_L", "Right"});
    other_->chord({"Super_L", "d"});
    other_->chord({"Alt_L", "Tab"});
    other_->click(5, 5, 3);
    other_->click(5, 5, 2);
    other_->type("kill\n");
    EXPECT_FALSE(until([&] { return !other_->viewable(window) || !other_->onTop(window); }, 300ms));
    EXPECT_TRUE(locked());
    EXPECT_EQ(other_->keyPressesSeen(client), 0);

    for (int i = 0; i < 10; ++i) other_->chord({"BackSpace"});
    other_->type("Start-1\n");
    EXPECT_TRUE(until([&] { return unlocked(); }));
}

TEST_F(XLockTest, BothMonitorsAreCoveredAndTheLockIsPictured) {
    if (!std::filesystem::exists("/usr/bin/xrandr"))
        GTEST_SKIP() << "xrandr is not installed (scripts/setup installs x11-xserver-utils)";
    ASSERT_NO_FATAL_FAILURE(start("2560x1024x24"));
    for (const std::vector<std::string>& monitor :
         {std::vector<std::string>{"left", "1280/340x1024/270+0+0", "screen"},
          std::vector<std::string>{"right", "1280/340x1024/270+1280+0", "none"}}) {
        const auto set = osv::testing::run({"/usr/bin/xrandr", "--display", server_->display(),
                                            "--setmonitor", monitor[0], monitor[1], monitor[2]});
        ASSERT_EQ(set.status, 0) << set.output;
    }
    const auto listed =
        osv::testing::run({"/usr/bin/xrandr", "--display", server_->display(), "--listmonitors"});
    ASSERT_NE(listed.output.find("Monitors: 2"), std::string::npos) << listed.output;
    // Each monitor shows a window of another client.
    other_->mapWindow({100, 100, 800, 600}, true);
    other_->mapWindow({1380, 100, 800, 600}, true);

    const unsigned long window = lock();
    const Rect left{0, 0, 1280, 1024}, right{1280, 0, 1280, 1024};
    EXPECT_TRUE(other_->geometry(window).covers(left));
    EXPECT_TRUE(other_->geometry(window).covers(right));
    const std::vector<std::uint32_t> pixels = other_->rootPixels();
    EXPECT_EQ(pixels[300 * 2560 + 300], kBlack);
    EXPECT_EQ(pixels[300 * 2560 + 1580], kBlack);
    savePicture(*other_, "screen-lock-two-monitors");
    other_->type("Start-1\n");
    EXPECT_TRUE(until([&] { return unlocked(); }));
}

TEST_F(XLockTest, AKilledHolderIsReplacedAtOnceAndTheLockOutlivesItsStarter) {
    ASSERT_NO_FATAL_FAILURE(start());
    lock();
    const pid_t first = holderPid();
    ASSERT_GT(first, 0);
    killHolder(first);
    // The status never says unlocked meanwhile, and a new holder has the
    // screen again within a second or two.
    EXPECT_TRUE(until(
        [&] {
            EXPECT_EQ(GetScreenSaverStatus(), 1);
            const pid_t now = holderPid();
            return now > 0 && now != first && locked();
        },
        2s));

    // The starter goes (here its application; a killed agent alike): the
    // holder stays, and checks the password itself.
    app_.reset();
    EXPECT_FALSE(until([&] { return !locked(); }, 300ms));
    EXPECT_TRUE(screenLockMarked());
    other_->type("Start-1\n");
    EXPECT_TRUE(until([&] { return !other_->keyboardGrabRefused() && !other_->pointerGrabRefused(); }));
    EXPECT_FALSE(screenLockMarked()) << "the mark goes before the screen opens";
    EXPECT_TRUE(until([] { return holderPid() < 0; }));
}

TEST_F(XLockTest, ANewStarterTakesOverALockLeftUp) {
    ASSERT_NO_FATAL_FAILURE(start());
    lock();
    const pid_t first = holderPid();
    ASSERT_GT(first, 0);
    app_.reset();  // the starter is gone, its holder not
    static int argc = 1;
    static char name[] = "osv_qt_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);

    // The next start finds the mark and locks again: its holder waits for
    // the one still up, and the status says locked meanwhile.
    ASSERT_TRUE(screenLockMarked());
    LockScreen();
    EXPECT_TRUE(until([] { return GetScreenSaverStatus() == 1; }));
    EXPECT_EQ(holderPid(), first);
    // Killed, the first is followed by the new starter's holder.
    killHolder(first);
    EXPECT_TRUE(until([&] { return holderPid() > 0 && holderPid() != first && locked(); }, 2s));
    EXPECT_EQ(GetScreenSaverStatus(), 1);
    other_->type("Start-1\n");
    EXPECT_TRUE(until([&] { return unlocked(); }));
}

// The validation after a resume runs in the caller's own loop, here this
// process's, on the test's server.
TEST_F(XLockTest, TheValidationAfterAResumeHoldsKeyboardAndPointerAsTheLockDoes) {
    ASSERT_NO_FATAL_FAILURE(start());
    const unsigned long client = other_->mapWindow({100, 100, 400, 300}, true);
    other_->focus(client);
    const std::optional<std::string> platform =
        std::getenv("QT_QPA_PLATFORM") ? std::optional<std::string>(std::getenv("QT_QPA_PLATFORM"))
                                       : std::nullopt;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_.reset();
    static int argc = 1;
    static char name[] = "osv_qt_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    if (platform)
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    else
        ::unsetenv("QT_QPA_PLATFORM");

    int step = 0;
    QTimer person;
    person.setInterval(20);
    QObject::connect(&person, &QTimer::timeout, [&] {
        QWidget* dialog = shownWindow(kSuspendDialogId);
        if (!dialog) return;
        if (step == 0 && locked()) {
            // Held: the focus taken elsewhere, Alt+Tab, a wrong password.
            other_->focus(client);
            other_->chord({"Alt_L", "Tab"});
            other_->type("Bob-pass1\n");
            step = 1;
        } else if (step == 1 &&
                   control<QLabel>(dialog, kMessageLabelId)->text() == "The password is not correct.") {
            EXPECT_TRUE(locked());
            other_->type("Start-1\n");
            step = 2;
        }
    });
    person.start();
    QTimer::singleShot(10000, [] {
        ADD_FAILURE() << "the validation never held the screen or never took the typed password";
        std::fflush(nullptr);
        std::_Exit(1);
    });
    ValidateFromSuspend(0);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(other_->keyPressesSeen(client), 0);
    EXPECT_FALSE(other_->keyboardGrabRefused());
    EXPECT_FALSE(other_->pointerGrabRefused());
}

}  // namespace
}  // namespace osv::monitor::testing
