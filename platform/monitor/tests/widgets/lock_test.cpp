// The screen lock where nothing can be locked, and the validation after a
// resume. The lock itself is tested on an X server (x_lock_test.cpp).
#include <QCoreApplication>
#include <QEvent>

#include "platform/monitor/tests/widgets/monitor_fixture.h"

namespace osv::monitor::testing {
namespace {

void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
