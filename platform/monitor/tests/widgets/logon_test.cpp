// The logon dialog on a real workstation: what a person types, what the
// library of this process then has, and what the person was told.
#include "platform/monitor/tests/widgets/monitor_fixture.h"

namespace osv::monitor::testing {
namespace {

// Expected for a wrong password and for an unknown user alike, so the message does not tell which
// of the two was wrong.
constexpr const char* kWrong = "The user name or password is not correct.";

struct Attempt {
    const char* name;
    const char* password;
    std::uint32_t button;  // kOkButtonId, kCancelButtonId, or 0 for Escape
};

// One call of Logon(): the attempts made in its dialog in order, then the value returned, the user
// the process has afterwards ("-" for nobody) and the texts of the message boxes.
struct LogonCase {
    const char* title;
    std::vector<Attempt> attempts;
    int result;
    const char* current;
    std::vector<std::string> boxes;
};

// Rows are named by their title in test output.
void PrintTo(const LogonCase& c, std::ostream* out) {
    *out << c.title;
}

class LogonDialogTest : public MonitorTest, public ::testing::WithParamInterface<LogonCase> {};

// The steps are queued before Logon() is called, one for each attempt, and all of them meet the
// logon dialog. A row with two attempts therefore also shows that the dialog is there again after
// a refusal.
TEST_P(LogonDialogTest, TypedLogons) {
    const LogonCase& c = GetParam();
    install({"alice:Start-1", "bob:Bob-pass1"});
    Person person;
    for (const Attempt& a : c.attempts) {
        // The attempt is captured by value, so a step does not depend on the loop that queued it.
        person.then(kLogonDialogId, [a](QWidget* dialog) {
            auto* name = control<QLineEdit>(dialog, kNameEditId);
            ASSERT_NE(name, nullptr);
            // A refused logon leaves the name and empties the password.
            EXPECT_TRUE(control<QLineEdit>(dialog, kPasswordEditId)->text().isEmpty());
            // The name of a refused attempt is still in the field, so it is emptied before the
            // next one is typed.
            name->clear();
            type(dialog, kNameEditId, a.name);
            type(dialog, kPasswordEditId, a.password);
            if (a.button)
                click(dialog, a.button);
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
    }
    EXPECT_EQ(Logon(), c.result);
    EXPECT_TRUE(person.done());
    EXPECT_EQ(currentUser(), c.current);
    EXPECT_EQ(boxTexts(), c.boxes);
}

// Titles become part of the test names, so they must be unique and hold only letters, digits and
// underscores. The Cancelled and Escape rows type the right password on purpose: leaving the
// dialog must not log on, and shows no box.
INSTANTIATE_TEST_SUITE_P(
    Logon, LogonDialogTest,
    ::testing::Values(LogonCase{"Right", {{"alice", "Start-1", kOkButtonId}}, 1, "ALICE", {}},
                      LogonCase{"NameInAnyCase", {{"Alice", "Start-1", kOkButtonId}}, 1, "ALICE", {}},
                      LogonCase{"WrongThenRight",
                                {{"alice", "Bob-pass1", kOkButtonId}, {"alice", "Start-1", kOkButtonId}},
                                1,
                                "ALICE",
                                {kWrong}},
                      LogonCase{"UnknownUserThenCancel",
                                {{"carol", "Start-1", kOkButtonId}, {"", "", kCancelButtonId}},
                                0,
                                "-",
                                {kWrong}},
                      LogonCase{"NoNameIsAsked",
                                {{"", "Start-1", kOkButtonId}, {"bob", "Bob-pass1", kOkButtonId}},
                                1,
                                "BOB",
                                {"Type a user name."}},
                      LogonCase{"Cancelled", {{"alice", "Start-1", kCancelButtonId}}, 0, "-", {}},
                      LogonCase{"Escape", {{"alice", "Start-1", 0}}, 0, "-", {}}),
    [](const auto& info) { return std::string(info.param.title); });

// Bob's password is valid on this workstation, but not for the user the process already has, so it
// must be refused like any wrong one.
TEST_F(MonitorTest, LogonOfAProcessThatHasAUserAsksOnlyForThatUsersPassword) {
    install({"alice:Start-1", "bob:Bob-pass1"});
    ASSERT_EQ(logOn("alice", "Start-1"), 1);
    Person person;
    person.then(kLogonDialogId, [](QWidget* dialog) {
        auto* name = control<QLineEdit>(dialog, kNameEditId);
        // The user was installed as "alice"; the name comes back in capitals.
        EXPECT_EQ(name->text(), "ALICE");
        EXPECT_TRUE(name->isReadOnly());
        type(dialog, kPasswordEditId, "Bob-pass1");
        click(dialog, kOkButtonId);
    });
    // Only the password is typed: the name is read-only and already filled in.
    person.then(kLogonDialogId, [](QWidget* dialog) {
        type(dialog, kPasswordEditId, "Start-1");
        click(dialog, kOkButtonId);
    });
    EXPECT_EQ(Logon(), 1);
    EXPECT_EQ(currentUser(), "ALICE");
    // Exactly one box, from the first attempt. The successful second one adds none.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{kWrong});
}

// A single Logon() call covers both dialogs: bob logs on with the password that has to change,
// then sets a new one before the call returns 1.
TEST_F(MonitorTest, ALogonWhosePasswordMustChangeGoesOnToTheChangeWithoutLaterOrTheOldPassword) {
    install({"alice:Start-1", "bob:Bob-pass1:must"});
    Person person;
    person.then(kLogonDialogId, [](QWidget* dialog) {
        type(dialog, kNameEditId, "bob");
        type(dialog, kPasswordEditId, "Bob-pass1");
        click(dialog, kOkButtonId);
    });
    person.then(kPasswordChangeDialogId, [](QWidget* dialog) {
        // The old password field exists but is hidden, whereas the cancel button must not be found
        // at all.
        EXPECT_FALSE(control(dialog, kOldPasswordEditId)->isVisible());
        EXPECT_EQ(ui::findControl(dialog, kCancelButtonId), nullptr);
        // Neither Escape nor closing the window puts the change off.
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
        // Checked within the same step, because the lines after it go on typing into this very
        // dialog.
        EXPECT_TRUE(dialog->isVisible());
        type(dialog, kNewPasswordEditId, "Bob-pass2");
        type(dialog, kConfirmEditId, "Bob-pass2");
        click(dialog, kOkButtonId);
    });
    EXPECT_EQ(Logon(), 1);
    EXPECT_TRUE(person.done());
    EXPECT_EQ(currentUser(), "BOB");
    // Both directions are needed: the new password must work and the old one must have stopped
    // working.
    EXPECT_TRUE(isPassword("Bob-pass2"));
    EXPECT_FALSE(isPassword("Bob-pass1"));
    // The only box is the confirmation, so neither the logon nor the attempts to leave the dialog
    // produced a message.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Your password has been changed."});
}

TEST_F(MonitorTest, ALogonWhosePasswordShouldChangeMayPutItOff) {
    // A minimum life of 0 days: every logon finds the password due.
    install({"--min-life=0", "alice:Start-1"});
    Person person;
    person.then(kLogonDialogId, [](QWidget* dialog) {
        type(dialog, kNameEditId, "alice");
        type(dialog, kPasswordEditId, "Start-1");
        click(dialog, kOkButtonId);
    });
    // The same dialog as for a forced change, but here the cancel button exists and reads "Later".
    person.then(kPasswordChangeDialogId, [](QWidget* dialog) {
        auto* later = control<QPushButton>(dialog, kCancelButtonId);
        // Ends the step here if the button is missing, since the next line reads its text through
        // the pointer.
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(later->text(), "Later");
        click(dialog, kCancelButtonId);
    });
    // Putting the change off still counts as a logon: the result is 1, the old password stays
    // valid and no box appears.
    EXPECT_EQ(Logon(), 1);
    EXPECT_EQ(currentUser(), "ALICE");
    EXPECT_TRUE(isPassword("Start-1"));
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(MonitorTest, LogonDialogHasItsNaturalSizeWithTheCaptionWhole) {
    install({"alice:Start-1"});
    Person person;
    person.then(kLogonDialogId, [](QWidget* dialog) {
        // The caption fits the title bar beside an icon and three buttons.
        EXPECT_GE(dialog->width(), dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()) + 120);
        auto* intro = control<QLabel>(dialog, kIntroLabelId);
        // With wrapping off, the size hint is the width the text needs without being broken, so a
        // label at least that wide shows it whole.
        EXPECT_FALSE(intro->wordWrap());
        EXPECT_GE(intro->width(), intro->sizeHint().width());
        // Ends the dialog so that Logon() can return; being a cancel, it makes the expected result
        // 0.
        click(dialog, kCancelButtonId);
    });
    EXPECT_EQ(Logon(), 0);
}

}  // namespace
}  // namespace osv::monitor::testing
