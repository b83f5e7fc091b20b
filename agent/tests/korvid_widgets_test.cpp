// The agent's widgets on the offscreen platform: the end-of-session question
// clicked as a user would, the blank window, and the tray icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "agent/agent_flags.h"
#include "agent/blank_window.h"
#include "agent/end_session_dialog.h"
#include "agent/shutdown_query.h"
#include "agent/tests/support/agent_flags_reset.h"
#include "agent/tray.h"
#include "platform/win/qt/testing/qt_test.h"

namespace osv::korvid {
namespace {

// Runs the agent's real dialog, window, menu and tray code while replacing the calls around it
// with recording lambdas, so each test can compare what was asked for with what happened. Modal
// widgets block their caller, so a test queues a zero-delay timer first, and the nested event loop
// then delivers it while the widget is open. The tests share the global agent flags, which the
// fixture resets before and after each one. Fakes and clickers are captured by pointer, so they
// must outlive the code that calls them.
class KorvidWidgetsTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        QtTest::TearDown();
    }
    // The widgets are shown to a user who is logged on.
    static void reset() {
        // The full reset has to come first; done after the assignment below, it could wipe the
        // logged-on state again.
        testing::resetAgentFlags();
        agentFlags().loggedOn = true;
    }
};

// Clicks through the question once it is up; notes what it saw then.
struct Clicker {
    const char* choice;  // "501", "502" or nullptr
    const char* button;  // "6" or "7"
    bool sawFlag = false;
    bool lockAllChecked = false;
    bool topmost = false;
    bool placed = false;

    // Queues one attempt and, if the question is not yet the active modal widget, queues another.
    // The lambda holds this, so the Clicker must stay where it is until the click has been made.
    void arm() {
        QTimer::singleShot(0, [this] {
            auto* dialog = dynamic_cast<EndSessionDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                arm();
                return;
            }
            // All observations are taken before the first click, because clicking changes the
            // selection and may close the dialog.
            sawFlag = agentFlags().dialogOpen;
            lockAllChecked = dialog->findChild<QRadioButton*>("501")->isChecked();
            topmost = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            // The expected corner lies 150 left of and 75 above the screen centre: an 800 by 600
            // screen gives (250, 225).
            placed = dialog->pos() == QPoint(screen.width() / 2 - 150, screen.height() / 2 - 75);
            // With a null choice the preselected button stands, so the answer tests the dialog's
            // default.
            if (choice) QTest::mouseClick(dialog->findChild<QRadioButton*>(choice), Qt::LeftButton);
            QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        });
    }
};

TEST_F(KorvidWidgetsTest, EndOfSessionQuestionClickedByTheUser) {
    struct Case {
        std::uint32_t status;
        const char* choice;
        const char* button;
        bool securedInTime;
        int result;
        std::vector<std::string> calls;
    };
    // Answering "7" does nothing. "502" shuts down without encrypting, while the default encrypts
    // first. In the last row the status stays 2 after encrypting, so box 637 appears and the
    // result is 0 with no shutdown.
    const Case cases[] = {
        {1, nullptr, "7", true, 0, {}},
        {1, "502", "6", true, 2, {"shutdown"}},
        {1, nullptr, "6", true, 2, {"encrypt", "shutdown"}},
        {2, "501", "6", false, 0, {"encrypt", "box 637"}},
    };
    for (const Case& c : cases) {
        // A null choice is shown as "-", since a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(c.choice ? c.choice : "-") + " " + c.button);
        reset();
        std::vector<std::string> calls;
        bool encrypted = false;
        ShutdownQueryCalls q;
        // The status drops to 0 only after encryption was requested and only in rows with
        // securedInTime; otherwise it keeps the row's value, which is how the last row runs out of
        // time.
        q.agentStatus = [&] { return encrypted && c.securedInTime ? 0u : c.status; };
        q.askUser = askEndOfSession;
        q.forceEncryptAll = [&] {
            calls.push_back("encrypt");
            encrypted = true;
        };
        // Returns at once, so the row that never becomes secured costs no real waiting.
        q.waitOneSecond = [] {};
        q.shutdownAgent = [&] { calls.push_back("shutdown"); };
        q.errorBox = [&](std::uint32_t id) { calls.push_back("box " + std::to_string(id)); };
        Clicker clicker{c.choice, c.button};
        // Must precede the query, which does not return until the question has been answered.
        clicker.arm();
        EXPECT_EQ(QueryAgentShutdown(q, false), c.result);
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(clicker.sawFlag);
        EXPECT_TRUE(clicker.lockAllChecked);
        EXPECT_TRUE(clicker.topmost);
        EXPECT_TRUE(clicker.placed);
        EXPECT_FALSE(agentFlags().dialogOpen);
    }
}

// Dismissing the window without pressing a button must count as 0 and must still clear dialogOpen.
TEST_F(KorvidWidgetsTest, ClosedQuestionAnswersNo) {
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    EXPECT_EQ(askEndOfSession(), 0);
    EXPECT_FALSE(agentFlags().dialogOpen);
}

TEST_F(KorvidWidgetsTest, WaitingKeepsTheEventLoopRunning) {
    bool delivered = false;
    // Only a running event loop can deliver this 100 ms timer; a plain sleep would leave delivered
    // false.
    QTimer::singleShot(100, [&] { delivered = true; });
    waitOneSecondInLoop();
    EXPECT_TRUE(delivered);
}

TEST_F(KorvidWidgetsTest, BlankWindowCoversEveryOutputInBlackWithoutAPointerDrawnBeforeShowReturns) {
    BlankWindow blank;
    EXPECT_FALSE(blank.shown());
    blank.show();
    // Drawn already: the machine may sleep as soon as show returns.
    EXPECT_TRUE(blank.drawn());
    // Showing twice must not stack a second override cursor: Qt keeps these on a stack, and the
    // single hide below has to leave none.
    blank.show();
    ASSERT_TRUE(blank.shown());
    QWidget* w = blank.widget();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::BypassWindowManagerHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The virtual geometry spans all the screens of the desktop, not just the primary one.
    EXPECT_EQ(w->geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::black));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    blank.hide();
    EXPECT_FALSE(blank.shown());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Hiding a window that is already hidden must be harmless.
    blank.hide();
}

struct TrayFake {
    bool available = true;
    std::uint32_t status = 0;
    bool enabled = true;
    int beeps = 0;
    int controlCenters = 0;
    std::vector<std::uint32_t> commands;

    // The lambdas read the fields at call time, so a test can change the fake after building the
    // Tray. Declare the fake before the Tray so that it is destroyed later.
    Tray::Seams seams() {
        Tray::Seams s;
        s.available = [this] { return available; };
        s.status = [this] { return status; };
        s.windowEnabled = [this] { return enabled; };
        s.command = [this](std::uint32_t c) { commands.push_back(c); };
        s.openControlCenter = [this] { ++controlCenters; };
        s.beep = [this] { ++beeps; };
        return s;
    }
};

TEST_F(KorvidWidgetsTest, TrayFollowsTheStatusAndNeverComesBackAfterShutdown) {
    TrayFake fake;
    Tray tray(fake.seams());
    // An update while no tray is available shows nothing, but a later one must still succeed.
    fake.available = false;
    tray.update(true);
    EXPECT_FALSE(tray.shown());
    fake.available = true;
    tray.update(true);
    EXPECT_TRUE(tray.shown());
    EXPECT_EQ(tray.iconId(), 100u);
    EXPECT_EQ(tray.tip().toStdString(), "Automatic Decryption Enabled - All Files Secured");
    fake.status = 4;
    agentFlags().autoDecrypt = false;
    tray.update(true);
    EXPECT_EQ(tray.iconId(), 103u);
    EXPECT_EQ(tray.tip().toStdString(), "Automatic Decryption Disabled - Checking System Status");
    // Without a user the whole tip is replaced, rather than just one of its two halves.
    agentFlags().loggedOn = false;
    tray.update(true);
    EXPECT_EQ(tray.tip().toStdString(), "No User Logged On");
    // Hiding through update is reversible, unlike removeForGood below.
    tray.update(false);
    EXPECT_FALSE(tray.shown());
    tray.update(true);
    EXPECT_TRUE(tray.shown());
    // The shutdown removes it; a refresh the daemon thread asked for
    // earlier must not bring it back.
    tray.removeForGood();
    tray.update(true);
    EXPECT_FALSE(tray.shown());
}

TEST_F(KorvidWidgetsTest, TrayMouseAndMenu) {
    TrayFake fake;
    fake.status = 2;
    Tray tray(fake.seams());
    EXPECT_EQ(tray.notify(0x0203), 1);
    EXPECT_EQ(fake.controlCenters, 1);
    // With the window disabled, the right click beeps instead of opening the menu, so this call
    // returns without any timer to close a popup.
    fake.enabled = false;
    EXPECT_EQ(tray.notify(0x0204), 1);
    EXPECT_EQ(fake.beeps, 1);
    // An unhandled message returns 0, where the handled ones return 1.
    EXPECT_EQ(tray.notify(0x0200), 0);

    std::unique_ptr<QMenu> menu = tray.buildMenu();
    std::vector<std::string> texts;
    std::vector<std::uint32_t> commands;
    for (QAction* action : menu->actions()) {
        texts.push_back(action->text().toStdString());
        // Each action carries its command number as data, which is what reaches the command seam
        // when the item is chosen.
        commands.push_back(action->data().toUInt());
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"&Open", "&Globally Override Automatic Decryption",
                                        "&Lock All Secure Directories", "&Verify All Secure Directories"}));
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{13134, 13136, 13139, 13140}));

    // A right click opens it; the chosen item goes to the window.
    fake.enabled = true;
    // Queued before notify because the open menu holds that call. Index 2 is "&Lock All Secure
    // Directories", so Return must send 13139 and nothing else.
    QTimer::singleShot(0, [] {
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(open, nullptr);
        open->setActiveAction(open->actions().at(2));
        QTest::keyClick(open, Qt::Key_Return);
    });
    EXPECT_EQ(tray.notify(0x0204), 1);
    EXPECT_EQ(fake.commands, std::vector<std::uint32_t>{13139});
}

}  // namespace
}  // namespace osv::korvid
