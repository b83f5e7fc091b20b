// What the library makes of the security library's answers and of the
// caller's flag: the decisions the dialogs and the terminal share.
#include <gtest/gtest.h>

#include <string>

#include "platform/monitor/outcomes.h"
#include "platform/monitor/prompt_place.h"
#include "platform/monitor/tests/support/library_status.h"

namespace osv::monitor {
namespace {

using monitor::testing::statusOf;

// Feeds result, code and reason through logonOutcome and checks the decision. Result 0 is not
// always a refusal: with code 27 the user is logged on, and reason 2003 gives flag 0 while 2006 to
// 2008 give flag 1. The values 28 and 20, which outcomes.h names as codes, arrive here as reasons
// under code 9 and pick their own texts; codes 41 and 5 have no text of their own, so the number
// is shown.
TEST(LogonOutcome, EachAnswerOfTheLibraryBecomesOneDecision) {
    const struct {
        std::int32_t result;
        std::int16_t code, reason;
        LogonOutcome::Kind kind;
        int flag;
        const char* shown;  // the refused text, or nullptr
    } rows[] = {
        {1, 0, 0, LogonOutcome::LoggedOn, 0, nullptr},
        // Logged on with a password that should change (aged) or must change.
        {0, 27, 2003, LogonOutcome::ChangePassword, 0, nullptr},
        {0, 27, 2006, LogonOutcome::ChangePassword, 1, nullptr},
        {0, 27, 2007, LogonOutcome::ChangePassword, 1, nullptr},
        {0, 27, 2008, LogonOutcome::ChangePassword, 1, nullptr},
        // A wrong name and a wrong password read the same.
        {0, 9, 10, LogonOutcome::Refused, 0, "The user name or password is not correct."},
        {0, 9, 3, LogonOutcome::Refused, 0, "The user name or password is not correct."},
        {0, 9, 28, LogonOutcome::Refused, 0, "This user is disabled. Ask your administrator."},
        {0, 9, 20, LogonOutcome::Refused, 0, "A user is logged on already."},
        {0, 41, 0, LogonOutcome::Refused, 0, "The logon failed: 41"},
        {0, 5, 0, LogonOutcome::Refused, 0, "The logon failed: 5"},
    };
    for (const auto& row : rows) {
        // Names the failing row by code and reason, such as 27/2003.
        SCOPED_TRACE(std::to_string(row.code) + "/" + std::to_string(row.reason));
        const LogonOutcome outcome = logonOutcome(row.result, statusOf(row.code, row.reason));
        EXPECT_EQ(outcome.kind, row.kind);
        // The flag means something only for ChangePassword; the zeros in the other rows are
        // fillers.
        if (row.kind == LogonOutcome::ChangePassword) {
            EXPECT_EQ(outcome.changeFlag, row.flag);
        }
        if (row.shown) {
            EXPECT_EQ(logonMessage(outcome), row.shown);
        }
    }
}

// Covers the four pairs of flag and given password. askOld is the reverse of oldGiven, and canStop
// holds for flag 0 only; the intro can need both, as flag 0 gives kChangeIntro without an old
// password and kChangeIntroShould with one.
TEST(ChangeForm, FlagOneNeverOffersToStopAndAGivenOldPasswordIsNotAsked) {
    const struct {
        int flag;
        bool oldGiven;
        bool askOld, canStop;
        TextId stopText, intro;
    } rows[] = {
        // The password plug-in: the user asked for the change.
        {0, false, true, true, kCancelText, kChangeIntro},
        // After a logon whose password should change: "Later".
        {0, true, false, true, kLaterText, kChangeIntroShould},
        // Must change: no way out but a new password.
        {1, true, false, false, kCancelText, kChangeIntroMust},
        {1, false, true, false, kCancelText, kChangeIntroMust},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.flag) + (row.oldGiven ? " old given" : " no old"));
        const ChangeForm form = changeForm(row.flag, row.oldGiven);
        EXPECT_EQ(form.askOld, row.askOld);
        EXPECT_EQ(form.canStop, row.canStop);
        // Without a stop button its name is not shown, so kCancelText in the flag 1 rows is not
        // checked.
        if (row.canStop) {
            EXPECT_EQ(form.stopText, row.stopText);
        }
        EXPECT_EQ(form.intro, row.intro);
    }
}

// Checks the outcome and the text the user reads. Code 2 alone is not a rule break: with reason 78
// the rules are listed, with reason 12 only the number 2 is shown. Code 9 is the one row that sets
// oldWrong, which makes the dialog and the terminal ask for the old password again.
TEST(ChangeOutcome, RefusalsNameTheirCauseAndRuleBreaksTheRules) {
    // mixedCase is false, so the expected text has no sentence about upper and lower case.
    const PasswordRulesText rules{.minLength = 8, .lettersAndOthers = true, .mixedCase = false};
    const struct {
        std::int32_t result;
        std::int16_t code, reason;
        bool changed, oldWrong;
        std::string shown;
    } rows[] = {
        {1, 0, 0, true, false, "Your password has been changed."},
        {0, 9, 0, false, true, "The old password is not correct."},
        {0, 2, 78, false, false,
         "The new password does not meet the workstation's password rules. It must have at least 8 "
         "characters. It must have both letters and other characters."},
        {0, 21, 0, false, false, "The new password was used before. Choose another one."},
        {0, 31, 0, false, false, "This user cannot change the password."},
        {0, 19, 0, false, false, "No user is logged on."},
        {0, 2, 12, false, false, "The password could not be changed: 2"},
        {0, 29, 0, false, false, "The password could not be changed: 29"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + "/" + std::to_string(row.reason));
        const ChangeOutcome outcome = changeOutcome(row.result, statusOf(row.code, row.reason));
        EXPECT_EQ(outcome.changed, row.changed);
        EXPECT_EQ(outcome.oldWrong, row.oldWrong);
        EXPECT_EQ(changeMessage(outcome, rules), row.shown);
    }
}

// A display wins over a terminal, as the wayland row shows with both present. The offscreen
// platform falls back to the terminal, and minimal without one ends at Nowhere, though both rows
// have a widget application.
TEST(PromptPlace, DialogsOnlyWhereAPersonSeesThem) {
    const struct {
        bool widgets;
        const char* platform;
        bool terminal;
        PromptPlace place;
    } rows[] = {
        {true, "xcb", false, PromptPlace::Dialog},        {true, "wayland", true, PromptPlace::Dialog},
        {true, "offscreen", true, PromptPlace::Terminal}, {true, "minimal", false, PromptPlace::Nowhere},
        {false, "", true, PromptPlace::Terminal},         {false, "", false, PromptPlace::Nowhere},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.platform) + (row.widgets ? " widgets" : "") +
                     (row.terminal ? " tty" : ""));
        EXPECT_EQ(choosePromptPlace(row.widgets, row.platform, row.terminal), row.place);
    }
}

}  // namespace
}  // namespace osv::monitor
