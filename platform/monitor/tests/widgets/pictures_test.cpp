// Each dialog of the library laid out cleanly, and grabbed into a picture a
// person can look at (scripts/screenshots); the screen lock, which another
// program shows, is pictured on an X server by x_lock_test.cpp.
#include "platform/monitor/tests/widgets/monitor_fixture.h"
#include "platform/ui/testing/ui_testing.h"

namespace osv::monitor::testing {
namespace {

void picture(QWidget* window, const std::string& name) {
    EXPECT_TRUE(ui::testing::layoutIsClean(window)) << name;
    EXPECT_TRUE(ui::testing::checkMnemonics(window).empty()) << name;
    EXPECT_FALSE(ui::testing::saveScreenshot(window, "monitor/" + name).empty()) << name;
}

TEST_F(MonitorTest, EachWindowIsPictured) {
    install({"alice:Start-1"});
    {
        Person person;
        person.then(kLogonDialogId, [](QWidget* dialog) {
            picture(dialog, "logon");
            type(dialog, kNameEditId, "alice");
            type(dialog, kPasswordEditId, "Start-1");
            click(dialog, kOkButtonId);
        });
        ASSERT_EQ(Logon(), 1);
    }
    {
        Person person;
        person.then(kPasswordChangeDialogId, [](QWidget* dialog) {
            picture(dialog, "change-password");
            click(dialog, kCancelButtonId);
        });
        ChangeHVPassword(0, 0, nullptr, 0);
    }
    {
        Person person;
        person.then(kSuspendDialogId, [](QWidget* dialog) {
            picture(dialog, "validate-after-resume");
            type(dialog, kPasswordEditId, "Start-1");
            click(dialog, kOkButtonId);
        });
        ValidateFromSuspend(0);
    }
}

}  // namespace
}  // namespace osv::monitor::testing
