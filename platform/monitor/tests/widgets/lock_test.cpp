// The screen lock in the caller's loop, and the validation after a resume.
#include <QCoreApplication>
#include <QEvent>

#include "platform/monitor/tests/widgets/monitor_fixture.h"

namespace osv::monitor::testing {
namespace {

void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MonitorTest, LockTwiceIsOneLockThatOnlyTheCurrentUsersPasswordTakesDown) {
    install({"alice:Start-1", "bob:Bob-pass1"});
    ASSERT_EQ(logOn("alice", "Start-1"), 1);
    EXPECT_EQ(GetScreenSaverStatus(), 0);

    // Returns at once: the lock lives in this loop.
    LockScreen();
    settle();
    EXPECT_EQ(GetScreenSaverStatus(), 1);
    QWidget* lock = shownWindow(kLockWindowId);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), lock);
    EXPECT_TRUE(lock->isFullScreen());
    EXPECT_TRUE(control<QLabel>(lock, kIntroLabelId)->text().contains("ALICE"));

    LockScreen();
    settle();
    EXPECT_EQ(shownWindowCount(kLockWindowId), 1);
    EXPECT_EQ(shownWindow(kLockWindowId), lock);

    // Escape, closing, and another user's password leave it up.
    QTest::keyClick(lock, Qt::Key_Escape);
    lock->close();
    type(lock, kPasswordEditId, "Bob-pass1");
    click(lock, kOkButtonId);
    settle();
    ASSERT_EQ(shownWindow(kLockWindowId), lock);
    EXPECT_EQ(GetScreenSaverStatus(), 1);
    EXPECT_EQ(control<QLabel>(lock, kMessageLabelId)->text(), "The password is not correct.");
    EXPECT_TRUE(control<QLineEdit>(lock, kPasswordEditId)->text().isEmpty());

    type(lock, kPasswordEditId, "Start-1");
    QTest::keyClick(control(lock, kPasswordEditId), Qt::Key_Return);
    settle();
    EXPECT_EQ(GetScreenSaverStatus(), 0);
    EXPECT_EQ(shownWindow(kLockWindowId), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

    // A new lock after the old one went.
    LockScreen();
    settle();
    EXPECT_EQ(GetScreenSaverStatus(), 1);
    QWidget* again = shownWindow(kLockWindowId);
    ASSERT_NE(again, nullptr);
    type(again, kPasswordEditId, "Start-1");
    click(again, kOkButtonId);
    settle();
    EXPECT_EQ(GetScreenSaverStatus(), 0);
    EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MonitorTest, WithNobodyLoggedOnNoLockGoesUpAndNoValidationWaits) {
    install({"alice:Start-1"});
    LockScreen();
    settle();
    EXPECT_EQ(GetScreenSaverStatus(), 0);
    EXPECT_EQ(shownWindow(kLockWindowId), nullptr);
    ValidateFromSuspend(0);  // returns: nobody could prove anything
    EXPECT_EQ(shownWindow(kSuspendDialogId), nullptr);
}

TEST_F(MonitorTest, WithoutADisplayNothingIsLockedOrAsked) {
    install({"alice:Start-1"});
    ASSERT_EQ(logOn("alice", "Start-1"), 1);
    setPromptPlaceOverride(PromptPlace::Nowhere);
    LockScreen();
    ValidateFromSuspend(0);
    ChangeHVPassword(0, 1, "Start-1", 0);
    EXPECT_EQ(Logon(), 0);
    settle();
    EXPECT_EQ(GetScreenSaverStatus(), 0);
    for (std::uint32_t id : {kLogonDialogId, kLockWindowId, kPasswordChangeDialogId, kSuspendDialogId})
        EXPECT_EQ(shownWindow(id), nullptr) << id;
    EXPECT_TRUE(isPassword("Start-1"));
}

TEST_F(MonitorTest, ValidateFromSuspendReturnsOnlyOnceTheUserProvedIdentity) {
    install({"alice:Start-1", "bob:Bob-pass1"});
    ASSERT_EQ(logOn("alice", "Start-1"), 1);
    Person person;
    person.then(kSuspendDialogId, [](QWidget* dialog) {
        EXPECT_EQ(ui::findControl(dialog, kCancelButtonId), nullptr);
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
    });
    // Still up after the tries to leave it: the next steps find it.
    person.then(kSuspendDialogId, [](QWidget* dialog) {
        type(dialog, kPasswordEditId, "Bob-pass1");
        click(dialog, kOkButtonId);
    });
    person.then(kSuspendDialogId, [](QWidget* dialog) {
        EXPECT_EQ(control<QLabel>(dialog, kMessageLabelId)->text(), "The password is not correct.");
        type(dialog, kPasswordEditId, "Start-1");
        QTest::keyClick(control(dialog, kPasswordEditId), Qt::Key_Return);
    });
    ValidateFromSuspend(0);
    EXPECT_TRUE(person.done());
    EXPECT_EQ(shownWindow(kSuspendDialogId), nullptr);
    EXPECT_TRUE(boxes_.shown().empty());
}

}  // namespace
}  // namespace osv::monitor::testing
