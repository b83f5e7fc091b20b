/*
 * Checks that a widget's endpoint can be found, gets its messages through Qt event loops and ends
 * with its widget. Helper child processes do the sending, so the messages cross a process border.
 * Handlers end the loop with a chosen code, which the test compares with the result of exec(). A
 * WidgetWindow on the stack is declared after its widget so that it goes first; the widget would
 * otherwise delete it as its child.
 */
#include "platform/win/qt/widget_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/single_instance.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/tests/ipc_helper.h"

using namespace osv::win;
using osv::testing::ChildProcess;
using osv::testing::ipcHelper;
using osv::testing::TempRoot;
using osv::win::qt::WidgetWindow;

namespace {

class QtWindow : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        // A test that hangs fails instead of blocking the run.
        QTimer::singleShot(20000, [] { QCoreApplication::exit(-99); });
    }

    std::string hex(Hwnd h) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", h);
        return buf;
    }
    std::unique_ptr<ChildProcess> child(std::vector<std::string> args) {
        args.insert(args.begin(), ipcHelper());
        return std::make_unique<ChildProcess>(std::move(args));
    }

    TempRoot root_;
};

}  // namespace

TEST_F(QtWindow, MessagesFromAnotherProcessArriveInTheQtEventLoop) {
    QWidget widget;
    widget.setWindowTitle("Tavisk Ostrival Security Kernel");
    const Msg logonUpdate = registerWindowMessage("OSVLOGONUPDATE");
    int commands = 0;
    // The three children race each other: the loop ends once both the send
    // has been answered and the logon update has arrived, in either order.
    bool answered = false, updated = false;
    WidgetWindow window(&widget, "KORVID", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        EXPECT_EQ(QThread::currentThread(), widget.thread());
        if (m == kWmCommand && wp == 13135) ++commands;
        if (m == kWmCommand && wp == 13133) {
            answered = true;
            if (updated) postQuitMessage(5);
            // The return value travels back to the sending process, which prints it as 77.
            return 77;
        }
        if (m == logonUpdate) {
            updated = true;
            if (answered) postQuitMessage(5);
        }
        return defWindowProc(h, m, wp, lp);
    });
    ASSERT_NE(window.handle(), 0u);
    EXPECT_EQ(findWindow("KORVID", "Tavisk Ostrival Security Kernel"), window.handle());

    // A send is answered only by the running loop, so the sender's line is read after exec();
    // reading it here would leave both sides waiting.
    auto sender = child({"send", hex(window.handle()), std::to_string(kWmCommand), "13133", "0"});
    // The loop does not wait for this message itself; reading "1" makes sure the post is done
    // before the logon child starts.
    auto poster = child({"post", hex(window.handle()), std::to_string(kWmCommand), "13135", "0"});
    EXPECT_EQ(poster->readLine(), "1");
    auto logon = child({"post", hex(window.handle()), std::to_string(logonUpdate), "0", "0"});
    EXPECT_EQ(logon->readLine(), "1");
    EXPECT_EQ(QApplication::exec(), 5);
    EXPECT_EQ(sender->readLine(), "77");
    EXPECT_EQ(commands, 1);
}

TEST_F(QtWindow, MessagesArriveInsideANestedLoop) {
    QWidget widget;
    QEventLoop modal;
    WidgetWindow window(&widget, "MIRKA", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == kWmUser + 1) modal.exit(static_cast<int>(wp));
        return defWindowProc(h, m, wp, lp);
    });
    // The message is handled only once modal.exec() runs, so it does not matter whether the child
    // posts before or after that. Its wParam, 4179, becomes the loop's result.
    auto poster = child({"post", hex(window.handle()), std::to_string(kWmUser + 1), "4179", "0"});
    EXPECT_EQ(modal.exec(), 4179);
}

TEST_F(QtWindow, BringForwardShowsTheWidgetAndTitleChangesAreFound) {
    QWidget widget;
    widget.setWindowTitle("Emergency UnLock Disk");
    bool seen = false;
    const Msg forward = bringForwardMessage();
    WidgetWindow window(&widget, "WBrevoss", [&](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
        if (m == forward) {
            seen = true;
            postQuitMessage(0);
        }
        return defWindowProc(h, m, wp, lp);
    });
    SingleInstance first("Brevoss");
    ASSERT_TRUE(first.isFirst());
    first.setWindow(window.handle());
    EXPECT_FALSE(widget.isVisible());

    // The second instance reports before the loop runs; the widget is shown only when exec()
    // delivers the message.
    auto second = child({"single", "Brevoss"});
    EXPECT_EQ(second->readLine(), "second " + hex(window.handle()) + " 1");
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(widget.isVisible());

    // No loop runs between here and the lookups: Qt sends the title change event inside
    // setWindowTitle(), so the new title is found at once.
    widget.setWindowTitle("Tavisk Ostrival Control Center");
    EXPECT_EQ(findWindow("", "Tavisk Ostrival Control Center"), window.handle());
    EXPECT_EQ(findWindow("", "Emergency UnLock Disk"), 0u);
}

TEST_F(QtWindow, EndpointGoesWithTheWidget) {
    // Kept outside the block so that the handle can still be checked after the widget has gone.
    Hwnd h;
    {
        QWidget widget;
        auto* window = new WidgetWindow(&widget, "HV_DELETE_LIST_AGENT", nullptr);  // owned by the widget
        h = window->handle();
        EXPECT_TRUE(isWindow(h));
    }
    EXPECT_FALSE(isWindow(h));
    EXPECT_EQ(findWindow("HV_DELETE_LIST_AGENT"), 0u);
}
