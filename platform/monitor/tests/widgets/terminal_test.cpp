// Without a display: the logon and the password change on the terminal, with
// the passwords not echoed, in a program on a pseudo-terminal; without a
// terminal either, nothing is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/monitor/tests/support/on_terminal.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

namespace osv::monitor::testing {
namespace {

// Lays the workstation out in the machine root, so the caller's TempRoot must exist before the
// call. The security library is not started here: the dialogue runs in a child program. A failed
// ASSERT leaves only this function, and the test goes on to its own checks.
void install(std::vector<std::string> args) {
    args.insert(args.begin(), OSV_MONITOR_WORKSTATION);
    const auto made = osv::testing::run(args);
    ASSERT_EQ(made.status, 0) << made.output;
}

// Each answer is typed only once its prompt is on the screen. A password sent earlier could arrive
// while the terminal still echoes, and would then be shown through no fault of the prompt.
TEST(TerminalLogon, AsksOnTheTerminalAndNeverShowsThePassword) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "logon"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("alice\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    program.type("Wrong-99\n");
    ASSERT_TRUE(program.waitFor("The user name or password is not correct.")) << program.screen();
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("alice\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    program.type("Start-1\n");
    EXPECT_EQ(program.finish(), 0);
    // The child reports the logon's result and the current user. The exit status alone would not
    // do, since a cancelled logon ends with 0 as well.
    EXPECT_NE(program.screen().find("logon 1 ALICE"), std::string::npos) << program.screen();
    // The name is echoed as it is typed; the passwords never are.
    EXPECT_NE(program.screen().find("alice"), std::string::npos);
    // Looked for after the program has ended, so the screen holds the whole dialogue. The search
    // above for "alice" is met by the echo alone, because the report spells the name ALICE.
    EXPECT_EQ(program.screen().find("Start-1"), std::string::npos) << program.screen();
    EXPECT_EQ(program.screen().find("Wrong-99"), std::string::npos) << program.screen();
}

// The cancel comes at the second prompt, with a name already given, and must still leave nobody
// logged on: result 0 and "-" for the user.
TEST(TerminalLogon, TheEndOfTheInputIsACancel) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "logon"});
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("alice\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    // On an empty line this ends the read with no bytes, which a program sees as the end of its
    // input; after other characters it would only hand those over.
    program.type("\x04");  // Ctrl-D on an empty line
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.screen().find("logon 0 -"), std::string::npos) << program.screen();
}

// The "must" in bob's entry makes his logon go on into a password change, and the logon counts as
// made, with result 1, once the change is done.
TEST(TerminalLogon, APasswordThatMustChangeIsChangedOnTheTerminal) {
    osv::testing::TempRoot root;
    install({"alice:Start-1", "bob:Bob-pass1:must"});
    OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "logon"});
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("bob\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    program.type("Bob-pass1\n");
    ASSERT_TRUE(program.waitFor("must be changed")) << program.screen();
    // No "empty for later" here: an empty line asks again.
    ASSERT_TRUE(program.waitFor("New password: ")) << program.screen();
    program.type("\n");
    ASSERT_TRUE(program.waitFor("New password: ")) << program.screen();
    program.type("Bob-pass2\n");
    ASSERT_TRUE(program.waitFor("Confirm new password: ")) << program.screen();
    program.type("Bob-pass2\n");
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.screen().find("Your password has been changed."), std::string::npos)
        << program.screen();
    EXPECT_NE(program.screen().find("logon 1 BOB"), std::string::npos) << program.screen();
    // "Bob-pass" begins both the old and the new password, so one search covers the two.
    EXPECT_EQ(program.screen().find("Bob-pass"), std::string::npos) << program.screen();
}

// The two programs share one root and their order matters: the second works with Next-22, which is
// the password only because the first has changed it.
TEST(TerminalLogon, ThePasswordChangeAsksTheOldPasswordAndAnEmptyNewOneIsLater) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    {
        // As the password plug-in opens it: no old password given.
        OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "change", "Start-1", "0", "-", "Next-22", "Start-1"});
        ASSERT_TRUE(program.waitFor("Old password: ")) << program.screen();
        program.type("Wrong-1\n");
        ASSERT_TRUE(program.waitFor("New password (empty for later): ")) << program.screen();
        program.type("Next-22\n");
        ASSERT_TRUE(program.waitFor("Confirm new password: ")) << program.screen();
        program.type("Next-22\n");
        // The wrong old password is reported only after the new one has been typed and confirmed,
        // and then the questions start again from the old password.
        ASSERT_TRUE(program.waitFor("The old password is not correct.")) << program.screen();
        ASSERT_TRUE(program.waitFor("Old password: ")) << program.screen();
        program.type("Start-1\n");
        ASSERT_TRUE(program.waitFor("New password (empty for later): ")) << program.screen();
        program.type("Next-22\n");
        ASSERT_TRUE(program.waitFor("Confirm new password: ")) << program.screen();
        program.type("Next-22\n");
        EXPECT_EQ(program.finish(), 0);
        // The last arguments of the program come back as validate lines, each with 1 if it is the
        // user's password now and 0 if not. So Next-22 and Start-1 are on the screen by design,
        // and only Wrong-1 can be searched for as a password that must not show.
        EXPECT_NE(program.screen().find("validate Next-22 1"), std::string::npos) << program.screen();
        EXPECT_NE(program.screen().find("validate Start-1 0"), std::string::npos) << program.screen();
        EXPECT_EQ(program.screen().find("Wrong-1"), std::string::npos) << program.screen();
    }
    {
        // Given the old password and offered Later: an empty line puts it off.
        OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "change", "Next-22", "0", "Next-22", "Next-22"});
        ASSERT_TRUE(program.waitFor("Change it now, or choose Later.")) << program.screen();
        ASSERT_TRUE(program.waitFor("New password (empty for later): ")) << program.screen();
        program.type("\n");
        EXPECT_EQ(program.finish(), 0);
        EXPECT_NE(program.screen().find("validate Next-22 1"), std::string::npos) << program.screen();
    }
}

// The -w makes setsid wait for the program and pass on its exit status; without it setsid could
// return before the logon has answered.
TEST(TerminalLogon, WithoutATerminalNothingIsAskedAndTheAnswerIsZero) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    // A session of its own has no controlling terminal.
    const auto result =
        osv::testing::run({"/usr/bin/setsid", "-w", OSV_MONITOR_TERMINAL_CHILD, "logon"}, "alice\n");
    EXPECT_EQ(result.status, 0);
    // The whole output is compared, so a prompt written anywhere in it would fail the test. The
    // name offered as input must not lead to a logon either.
    EXPECT_EQ(result.output, "logon 0 -\n");
}

}  // namespace
}  // namespace osv::monitor::testing
