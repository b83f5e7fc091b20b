// The Change Password page's checks and its apply, over a fake library.
#include <gtest/gtest.h>

#include "control-center/change_password_page_logic.h"
#include "control-center/tests/core/fake_library.h"
#include "platform/win/testing/scripted_message_boxes.h"

namespace osv::mirka::testing {
namespace {

// One row of the leave test: what stands in the three edits, the case setting of the
// configuration, and what must come back. An empty verdict means that the page may be left without
// a message.
struct LeaveCase {
    const char* name;
    const char* oldPassword;
    const char* newPassword;
    const char* confirm;
    bool caseSensitive;
    PageVerdict verdict;
    // Whether a change waits for apply() afterwards. This differs from "no message": three empty
    // edits are accepted too, but leave nothing to send.
    bool pending;
};

// Rows that break several rules at once pin the order of the checks. With "wrong", "x", "y" the
// new password is too short and differs from its confirmation as well, yet 11317 for the old
// password must win. Length comes before the comparison, and the comparison folds case, accented
// letters included, when passwords are not case-sensitive.
TEST(MirkaChangePassword, LeavingChecksInOrder) {
    const LeaveCase cases[] = {
        {"all empty", "", "", "", true, {}, false},
        {"old empty before the others", "", "", "x", true, {11314, 4100}, false},
        {"new empty", "old-secret", "", "", true, {11315, 4101}, false},
        {"confirm empty", "old-secret", "newpass", "", true, {11316, 4102}, false},
        {"old wrong, checked before the length", "wrong", "x", "y", true, {11317, 4100, true}, false},
        {"one short of the minimum",
         "old-secret",
         "abcde",
         "abcde",
         true,
         {11318, 4101, false, true, true},
         false},
        {"exactly the minimum", "old-secret", "abcdef", "abcdef", true, {}, true},
        // The library counts characters, not bytes: six letters of two bytes.
        {"six accented letters",
         "old-secret",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         true,
         {},
         true},
        {"case differs, case-sensitive",
         "old-secret",
         "Abcdef",
         "abcdef",
         true,
         {11319, 4101, false, true, true},
         false},
        {"case differs, not case-sensitive", "old-secret", "Abcdef", "abcdef", false, {}, true},
        {"accented case differs, not case-sensitive",
         "old-secret",
         "\xc3\x89tait!",
         "\xc3\xa9tait!",
         false,
         {},
         true},
        {"differ beyond case",
         "old-secret",
         "abcdef",
         "abcdeg",
         false,
         {11319, 4101, false, true, true},
         false},
    };
    for (const LeaveCase& c : cases) {
        FakeLibrary lib;
        // Set before start(), because the fake hands out a copy of its configuration and a session
        // that already holds one would not see a later change.
        lib.config.caseSensitive = c.caseSensitive ? 1 : 0;
        ControlCenterSession session(lib);
        ASSERT_EQ(session.start(), 0u);
        ChangePasswordLogic page(session);
        // The fake accepts "old-secret" as the old password and nothing else, which is why the
        // rows use that text to get past the third check.
        const PageVerdict v = page.leave(c.oldPassword, c.newPassword, c.confirm);
        EXPECT_EQ(v.message, c.verdict.message) << c.name;
        EXPECT_EQ(v.focus, c.verdict.focus) << c.name;
        EXPECT_EQ(v.clearOld, c.verdict.clearOld) << c.name;
        EXPECT_EQ(v.clearNew, c.verdict.clearNew) << c.name;
        EXPECT_EQ(v.clearConfirm, c.verdict.clearConfirm) << c.name;
        EXPECT_EQ(page.pending(), c.pending) << c.name;
    }
}

// Runs a change through leave() and apply() for four answers of the library. Code 21 has its own
// message, 11333, while codes 2 and 26 share 11349, and a refusal keeps the user on the page.
TEST(MirkaChangePassword, ApplySendsThePendingChangeAndNamesTheRefusal) {
    struct Case {
        const char* name;
        std::int32_t code;
        std::uint32_t message;
        ui::ApplyResult result;
    } cases[] = {
        {"accepted", 0, 0, ui::ApplyResult::Ok},
        {"from the history", 21, 11333, ui::ApplyResult::InvalidNoPageChange},
        {"against the rules", 2, 11349, ui::ApplyResult::InvalidNoPageChange},
        {"wrong old password", 26, 11349, ui::ApplyResult::InvalidNoPageChange},
    };
    for (const auto& c : cases) {
        FakeLibrary lib;
        // Any code other than 0 makes the fake's passwordSet() return false as well, so the page
        // sees both the failure and its number.
        lib.passwordCode = c.code;
        ControlCenterSession session(lib);
        ASSERT_EQ(session.start(), 0u);
        ChangePasswordLogic page(session);
        // apply() takes no passwords of its own: it sends what a successful leave() stored, so
        // this step has to come first.
        ASSERT_EQ(page.leave("old-secret", "brand-new", "brand-new").message, 0u);
        ui::ApplyResult result{};
        const PageVerdict v = page.apply(result);
        EXPECT_EQ(lib.passwordSets, 1) << c.name;
        EXPECT_EQ(lib.sentNew, "brand-new") << c.name;
        EXPECT_EQ(lib.sentOld, "old-secret") << c.name;
        EXPECT_EQ(v.message, c.message) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        // The new password and its confirmation are cleared on success and on refusal alike, but
        // the old one is cleared only on success. A refused change also stays pending.
        EXPECT_TRUE(v.clearNew && v.clearConfirm) << c.name;
        EXPECT_EQ(v.clearOld, c.code == 0) << c.name;
        EXPECT_EQ(page.pending(), c.code != 0) << c.name;
    }
}

// A pending change must not outlive the edits it came from. Leaving with three empty edits drops
// it, so apply() reports Ok without calling the library, and the count of sets stays 0.
TEST(MirkaChangePassword, EmptyingTheEditsDropsAChangeLeftPending) {
    FakeLibrary lib;
    ControlCenterSession session(lib);
    ASSERT_EQ(session.start(), 0u);
    ChangePasswordLogic page(session);
    ASSERT_EQ(page.leave("old-secret", "brand-new", "brand-new").message, 0u);
    ASSERT_TRUE(page.pending());
    EXPECT_EQ(page.leave("", "", "").message, 0u);
    ui::ApplyResult result{};
    page.apply(result);
    EXPECT_EQ(result, ui::ApplyResult::Ok);
    EXPECT_EQ(lib.passwordSets, 0);
}

// The rule sentences appear in a fixed order, joined by one space, with the case rule present in
// both of its forms. The character restriction is separate from the text: either of two flag words
// turns it on alone, as the second and third rows show.
TEST(MirkaChangePassword, RuleTextAndCharacterRestriction) {
    struct Case {
        std::uint16_t caseSensitive, mixed, nonAlpha, word4, word8;
        const char* text;
        bool restricted;
    } cases[] = {
        {1, 0, 0, 0, 0, "Passwords are case-sensitive.", false},
        {0, 0, 0, 1, 0, "Passwords are not case-sensitive.", true},
        {1, 1, 1, 0, 1,
         "Passwords are case-sensitive. Passwords must be mixed case. Passwords must contain a "
         "non-alphabetic "
         "character.",
         true},
        {1, 0, 1, 0, 0, "Passwords are case-sensitive. Passwords must contain a non-alphabetic character.",
         false},
    };
    for (const auto& c : cases) {
        FakeLibrary lib;
        lib.config.caseSensitive = c.caseSensitive;
        lib.config.mixedCase = c.mixed;
        lib.config.lettersAndDigits = c.nonAlpha;
        // The names count from one and the array from zero, so word4 is index 3 and word8 is index
        // 7.
        lib.config.flagWords[3] = c.word4;
        lib.config.flagWords[7] = c.word8;
        ControlCenterSession session(lib);
        ASSERT_EQ(session.start(), 0u);
        ChangePasswordLogic page(session);
        EXPECT_EQ(page.rulesText(), c.text);
        EXPECT_EQ(page.restrictsExtendedCharacters(), c.restricted) << c.text;
        // The 6 is the fake's default minimum length, which no row changes.
        EXPECT_EQ(page.minLengthText(), "6");
    }
}

}  // namespace
}  // namespace osv::mirka::testing
