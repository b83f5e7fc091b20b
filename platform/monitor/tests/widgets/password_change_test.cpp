// The password change as its three callers open it: after a logon with the
// password just typed (flag 0 or 1), and from the password plug-in (no old
// password).
#include "platform/monitor/tests/widgets/monitor_fixture.h"

namespace osv::monitor::testing {
namespace {

// One showing of the dialog, filled in and answered. The texts are sent as key clicks, so they add
// to whatever an edit already holds, and an empty string leaves the edit as it was.
struct Entry {
    const char* oldPassword;  // typed into the old-password edit, or nullptr
    const char* fresh;
    const char* confirm;
    std::uint32_t button;  // kOkButtonId or kCancelButtonId
};

// One call of ChangeHVPassword and what must come of it. The workstation is laid out afresh for
// each row, so rows do not depend on each other's passwords.
struct ChangeCase {
    // Also the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits or underscores.
    const char* title;
    std::vector<std::string> workstation;
    // With 1 the change is a must and the dialog has no button to stop it; with 0 it has one,
    // "Later" or "Cancel".
    int flag;
    const char* given;  // the caller's old password, or nullptr
    bool asksOld;
    const char* stopText;  // nullptr: no way to stop
    std::vector<Entry> entries;
    const char* passwordAfter;
    // The message boxes expected over the whole call, in the order they are shown; a box too many
    // fails the row as a missing one does.
    std::vector<std::string> boxes;
};

// Rows are named by their title in test output.
void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.title;
}

class PasswordChangeTest : public MonitorTest, public ::testing::WithParamInterface<ChangeCase> {};

// The steps are queued before the call because ChangeHVPassword blocks in its own event loop,
// where Person's timer runs them one by one. With an entry too few the dialog would stay up, and
// Person would end the test program.
TEST_P(PasswordChangeTest, Entries) {
    const ChangeCase& c = GetParam();
    install(c.workstation);
    // The result is not looked at, since a password that breaks the workstation's rules may give
    // something other than 1; the next line checks what matters, that alice is the current user.
    logOn("alice", "Start-1");  // may ask for a change the rules now want
    ASSERT_EQ(currentUser(), "ALICE");
    Person person;
    bool first = true;
    for (const Entry& e : c.entries) {
        // The entry and first are captured by value because both change or end with the loop, long
        // before the step runs. The row may be held by reference, as it outlives the test body.
        person.then(kPasswordChangeDialogId, [&c, e, first](QWidget* dialog) {
            // Only the first showing is compared with asksOld: after a wrong given password the
            // dialog does ask for the old one, so a later showing may differ.
            if (first) {
                EXPECT_EQ(control(dialog, kOldPasswordEditId)->isVisible(), c.asksOld);
                auto* stop = control<QPushButton>(dialog, kCancelButtonId);
                if (c.stopText) {
                    ASSERT_NE(stop, nullptr);
                    EXPECT_EQ(stop->text(), c.stopText);
                } else {
                    EXPECT_EQ(stop, nullptr);
                }
            }
            if (e.oldPassword) type(dialog, kOldPasswordEditId, e.oldPassword);
            type(dialog, kNewPasswordEditId, e.fresh);
            type(dialog, kConfirmEditId, e.confirm);
            click(dialog, e.button);
        });
        first = false;
    }
    ChangeHVPassword(0, c.flag, c.given, 0);
    // A step left over means the dialog ended sooner than the row says, for instance by accepting
    // an entry that should have been refused.
    EXPECT_TRUE(person.done());
    // Asked of the security library itself, so a box that claims a change is not enough.
    EXPECT_TRUE(isPassword(c.passwordAfter));
    EXPECT_EQ(boxTexts(), c.boxes);
}

constexpr const char* kChanged = "Your password has been changed.";

// In RulesAreNamed the minimum is 10: "Next-22" has 7 characters and is refused, "Next-222222" has
// 11 and is taken. In ConfirmationMustMatch the second entry types nothing and expects "Type the
// new password.", which holds only if the edits are empty again after the first refusal; text left
// from it would bring the mismatch message once more.
INSTANTIATE_TEST_SUITE_P(
    ChangeHVPassword, PasswordChangeTest,
    ::testing::Values(
        // After a logon whose password should change: the old one is given.
        ChangeCase{"GivenOldPassword",
                   {"alice:Start-1"},
                   0,
                   "Start-1",
                   false,
                   "Later",
                   {{nullptr, "Next-22", "Next-22", kOkButtonId}},
                   "Next-22",
                   {kChanged}},
        ChangeCase{"Later",
                   {"alice:Start-1"},
                   0,
                   "Start-1",
                   false,
                   "Later",
                   {{nullptr, "", "", kCancelButtonId}},
                   "Start-1",
                   {}},
        // The plug-in: the old password is asked, and checked.
        ChangeCase{
            "OldPasswordAsked",
            {"alice:Start-1"},
            0,
            nullptr,
            true,
            "Cancel",
            {{"Wrong-1", "Next-22", "Next-22", kOkButtonId}, {"Start-1", "Next-22", "Next-22", kOkButtonId}},
            "Next-22",
            {"The old password is not correct.", kChanged}},
        ChangeCase{"CancelledChangesNothing",
                   {"alice:Start-1"},
                   0,
                   nullptr,
                   true,
                   "Cancel",
                   {{"Start-1", "Next-22", "Next-22", kCancelButtonId}},
                   "Start-1",
                   {}},
        // A wrong given old password asks for the old password after all.
        ChangeCase{
            "WrongGivenOldPassword",
            {"alice:Start-1"},
            1,
            "Wrong-1",
            false,
            nullptr,
            {{nullptr, "Next-22", "Next-22", kOkButtonId}, {"Start-1", "Next-22", "Next-22", kOkButtonId}},
            "Next-22",
            {"The old password is not correct.", kChanged}},
        ChangeCase{
            "ConfirmationMustMatch",
            {"alice:Start-1"},
            1,
            "Start-1",
            false,
            nullptr,
            {{nullptr, "Next-22", "Next-23", kOkButtonId},
             {nullptr, "", "", kOkButtonId},
             {nullptr, "Next-22", "Next-22", kOkButtonId}},
            "Next-22",
            {"The new password and its confirmation do not match.", "Type the new password.", kChanged}},
        ChangeCase{
            "RulesAreNamed",
            {"--min-length=10", "alice:Start-1"},
            1,
            "Start-1",
            false,
            nullptr,
            {{nullptr, "Next-22", "Next-22", kOkButtonId},
             {nullptr, "Next-222222", "Next-222222", kOkButtonId}},
            "Next-222222",
            {"The new password does not meet the workstation's password rules. It must have at least 10 "
             "characters.",
             kChanged}},
        ChangeCase{
            "ThePasswordItselfIsNoNewOne",
            {"alice:Start-1"},
            1,
            "Start-1",
            false,
            nullptr,
            {{nullptr, "Start-1", "Start-1", kOkButtonId}, {nullptr, "Next-22", "Next-22", kOkButtonId}},
            "Next-22",
            {"The new password was used before. Choose another one.", kChanged}}),
    [](const auto& info) { return std::string(info.param.title); });

// Flag 1 leaves no way out. If Escape or closing ended the call, the second step would never be
// taken and the test would fail on person.done().
TEST_F(MonitorTest, AMustChangeIsNotPutOffByEscapeOrClosing) {
    install({"alice:Start-1"});
    ASSERT_EQ(logOn("alice", "Start-1"), 1);
    Person person;
    person.then(kPasswordChangeDialogId, [](QWidget* dialog) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
    });
    person.then(kPasswordChangeDialogId, [](QWidget* dialog) {
        type(dialog, kNewPasswordEditId, "Next-22");
        type(dialog, kConfirmEditId, "Next-22");
        // Return in the confirmation edit must act as the OK button does; no button is clicked in
        // this test.
        QTest::keyClick(control(dialog, kConfirmEditId), Qt::Key_Return);
    });
    ChangeHVPassword(0, 1, "Start-1", 0);
    EXPECT_TRUE(person.done());
    EXPECT_TRUE(isPassword("Next-22"));
}

// One step is queued on purpose: the call must return after the refusal although the flag is 1. A
// dialog shown again would find no step left and be reported by Person as still up.
TEST_F(MonitorTest, AMustChangeThatCannotBeMadeSaysSoAndEnds) {
    // The guest may not change the password: asking again would never end.
    install({"alice:Start-1", "GUEST:Guest-1:guest"});
    ASSERT_EQ(logOn("GUEST", "Guest-1"), 1);
    Person person;
    person.then(kPasswordChangeDialogId, [](QWidget* dialog) {
        type(dialog, kNewPasswordEditId, "Next-22");
        type(dialog, kConfirmEditId, "Next-22");
        click(dialog, kOkButtonId);
    });
    ChangeHVPassword(0, 1, "Guest-1", 0);
    EXPECT_TRUE(person.done());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"This user cannot change the password."});
    EXPECT_TRUE(isPassword("Guest-1"));
}

// No Person is needed, as the call must end with its message box before any dialog opens. The
// library is started but no logon is made, which is the state under test.
TEST_F(MonitorTest, APasswordChangeWithNobodyLoggedOnSaysSo) {
    install({"alice:Start-1"});
    ChangeHVPassword(0, 1, "Start-1", 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"No user is logged on."});
    EXPECT_EQ(shownWindow(kPasswordChangeDialogId), nullptr);
}

}  // namespace
}  // namespace osv::monitor::testing
