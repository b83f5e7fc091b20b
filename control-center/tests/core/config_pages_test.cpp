// The Password Rules, Key Size and Audit Management pages over a fake library.
#include <gtest/gtest.h>

#include <functional>

#include "control-center/config_pages_logic.h"
#include "control-center/tests/core/fake_library.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace osv::mirka::testing {
namespace {

// A started session with the four spins and the rules logic on top. Members are built in the order
// of their declaration, so the session and the spins exist before the logic is given them; keep
// `logic` last.
class RulesPage {
  public:
    explicit RulesPage(FakeLibrary& lib)
        : session(lib), logic(session, maxLife, minLife, minLength, history) {
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor. The session starts after the logic is built, so open() must be
        // called later, by the test.
        EXPECT_EQ(session.start(), 0u);
    }
    ControlCenterSession session;
    ui::UpDownModel maxLife, minLife, minLength, history;
    PasswordRulesLogic logic;
};

// One row of texts typed into the four edits, with the message and the control to focus that
// leaving must give; 0 and 0 mean that the page may be left.
struct RulesCase {
    const char* name;
    const char* maxLife;
    const char* minLife;
    const char* minLength;
    const char* history;
    std::uint32_t message;
    std::uint32_t focus;
};

// Leaving first takes the typed numbers into the spins and then compares the two lives. Equal
// lives pass, while 10 against 30 gives 11313. With 256, 0, 100 and 21 all four edits are out of
// range, so the spins keep the defaults 90, 10, 6 and 5 and no message appears.
TEST(MirkaPasswordRules, LeavingChecksTheSpinsInOrder) {
    const RulesCase cases[] = {
        {"defaults", "90", "10", "6", "5", 0, 0},
        {"maximum equal to minimum", "30", "30", "6", "5", 0, 0},
        {"maximum below minimum", "10", "30", "6", "5", 11313, 4118},
        {"length at its ends", "90", "10", "3", "5", 0, 0},
        {"length ninety-nine", "90", "10", "99", "20", 0, 0},
        // A number out of range leaves the spin where it was: the stored
        // value stays valid and the edit shows it again.
        {"typed out of range keeps the spin", "256", "0", "100", "21", 0, 0},
        {"text that is no number", "abc", "", "x", "-", 0, 0},
    };
    for (const RulesCase& c : cases) {
        FakeLibrary lib;
        RulesPage page(lib);
        // open() returns the state of the check boxes; passing it back to leave() unchanged keeps
        // these rows about the spins.
        const RuleChecks checks = page.logic.open();
        page.maxLife.setText(c.maxLife);
        page.minLife.setText(c.minLife);
        page.minLength.setText(c.minLength);
        page.history.setText(c.history);
        const PageVerdict v = page.logic.leave(checks);
        EXPECT_EQ(v.message, c.message) << c.name;
        EXPECT_EQ(v.focus, c.focus) << c.name;
        // The session is marked as edited by a leave that passed, not by one that was refused.
        EXPECT_EQ(page.session.configEdited, c.message == 0) << c.name;
        // Every edit shows its spin's position after the page was left.
        for (ui::UpDownModel* m : {&page.maxLife, &page.minLife, &page.minLength, &page.history})
            EXPECT_TRUE(m->textShowsPosition()) << c.name;
        const tdKVXWSCONFIG& cfg = page.session.edited();
        // The session's copy must agree with the spins in the refused row too, although that row
        // does not mark the session as edited.
        EXPECT_EQ(int{cfg.maxPasswordLife}, page.maxLife.position()) << c.name;
        EXPECT_EQ(int{cfg.minPasswordLength}, page.minLength.position()) << c.name;
    }
}

// An arrow that moves one life past the other takes the other with it, so the maximum does not
// fall below the minimum. From maximum 12 and minimum 10 the long step of 5 brings the minimum to
// 15, and the maximum follows to 15. At the ends, 1 and 255, neither spin moves.
TEST(MirkaPasswordRules, ArrowsPullTheOtherLifeAlong) {
    struct Case {
        const char* name;
        int maxStart, minStart;
        bool moveMax, up;
        // Handed to arrow() as it is: 0 gives a step of 1 in these rows, and 3 a step of 5.
        unsigned held;
        int maxEnd, minEnd;
    } cases[] = {
        {"minimum up past maximum", 10, 10, false, true, 0, 11, 11},
        {"minimum up with the long step", 12, 10, false, true, 3, 15, 15},
        {"maximum down past minimum", 10, 10, true, false, 0, 9, 9},
        {"maximum down, room left", 20, 10, true, false, 0, 19, 10},
        {"maximum down at the bottom", 1, 1, true, false, 0, 1, 1},
        {"minimum up at the top", 255, 255, false, true, 0, 255, 255},
    };
    for (const auto& c : cases) {
        FakeLibrary lib;
        // The start values go into the library before RulesPage is built, because its constructor
        // already starts the session.
        lib.config.maxPasswordLife = static_cast<std::uint16_t>(c.maxStart);
        lib.config.minPasswordLife = static_cast<std::uint16_t>(c.minStart);
        RulesPage page(lib);
        page.logic.open();
        (c.moveMax ? page.maxLife : page.minLife).arrow(c.up, c.held);
        EXPECT_EQ(page.maxLife.position(), c.maxEnd) << c.name;
        EXPECT_EQ(page.minLife.position(), c.minEnd) << c.name;
        // Whatever the arrows did, the pair of lives must still pass the check made on leaving.
        EXPECT_EQ(page.logic.leave({true, false, false}).message, 0u) << c.name;
    }
}

// Leaving a life edit takes its number at once, without waiting for the page to be left. The
// argument picks the edit, true for the maximum. Typing 5 there pulls the minimum down from 10 to
// 5; junk in the minimum then leaves its position at 5 and puts that number back into the edit.
TEST(MirkaPasswordRules, ALifeEditLeftTakesItsNumberAndPullsTheOther) {
    FakeLibrary lib;
    RulesPage page(lib);
    page.logic.open();
    page.maxLife.setText("5");
    EXPECT_TRUE(page.logic.lifeEditLeft(true));
    EXPECT_EQ(page.maxLife.position(), 5);
    EXPECT_EQ(page.minLife.position(), 5);
    page.minLife.setText("junk");
    page.logic.lifeEditLeft(false);
    EXPECT_EQ(page.minLife.text(), "5");
}

// Mixed case has no meaning without case sensitivity. The stored mixedCase starts as 1 and its box
// is passed as checked, yet it must be saved as 0 once case sensitivity is off.
TEST(MirkaPasswordRules, MixedCaseFollowsCaseSensitivity) {
    FakeLibrary lib;
    lib.config.mixedCase = 1;
    RulesPage page(lib);
    page.logic.open();
    EXPECT_FALSE(PasswordRulesLogic::mixedCaseEnabled(false));
    ASSERT_EQ(page.logic.leave({false, true, true}).message, 0u);
    EXPECT_EQ(int{page.session.edited().caseSensitive}, 0);
    EXPECT_EQ(int{page.session.edited().mixedCase}, 0);
    EXPECT_EQ(int{page.session.edited().lettersAndDigits}, 1);
    EXPECT_EQ(page.logic.apply(), ui::ApplyResult::Ok);
    // Leaving changes the session's copy alone; the single write to the library comes from
    // apply().
    EXPECT_EQ(lib.configWrites, 1);
}

// The spin starts at the fake's 512 and runs from 384 to 1024. Twenty arrows up would reach 1792
// and stop at 1024; down, the second arrow already reaches 384. A typed number need not be a
// multiple of 64, so 700 stands, while 2048 is out of range and leaves 512.
TEST(MirkaKeySize, SpinSpansTheConfigurationsSizesInStepsOf64) {
    struct Case {
        const char* name;
        // Null means that nothing is typed, so the arrows start from the text open() has set.
        const char* typed;
        bool up;
        int arrows;
        int end;
    } cases[] = {
        {"one step up", nullptr, true, 1, 576},
        {"stops at the largest", nullptr, true, 20, 1024},
        {"stops at the smallest", nullptr, false, 20, 384},
        {"typed in range", "700", true, 0, 700},
        {"typed out of range keeps the position", "2048", true, 0, 512},
    };
    for (const auto& c : cases) {
        FakeLibrary lib;
        ControlCenterSession session(lib);
        ASSERT_EQ(session.start(), 0u);
        ui::UpDownModel spin;
        KeySizeLogic page(session, spin);
        page.open();
        if (c.typed) spin.setText(c.typed);
        for (int i = 0; i < c.arrows; ++i) spin.arrow(c.up);
        EXPECT_EQ(page.leave().message, 0u) << c.name;
        EXPECT_EQ(int{session.edited().rsaKeySizeNew}, c.end) << c.name;
        EXPECT_TRUE(spin.textShowsPosition()) << c.name;
        EXPECT_EQ(page.apply(), ui::ApplyResult::Ok);
        // The fake replaces its configuration on a successful write, so this reads what apply()
        // really sent.
        EXPECT_EQ(int{lib.config.rsaKeySizeNew}, c.end) << c.name;
    }
}

// When the library refuses the write, the user gets one message box and apply() returns the result
// that keeps the page open.
TEST(MirkaKeySize, AFailedWriteKeepsThePage) {
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    lib.configWritable = false;
    ControlCenterSession session(lib);
    ASSERT_EQ(session.start(), 0u);
    ui::UpDownModel spin;
    KeySizeLogic page(session, spin);
    page.open();
    // Moves 512 to 576, so that apply() has a change to write.
    spin.arrow(true);
    ASSERT_EQ(page.leave().message, 0u);
    EXPECT_EQ(page.apply(), ui::ApplyResult::InvalidNoPageChange);
    EXPECT_EQ(boxes.shown().size(), 1u);
}

// Auditing is written, and the library told, only when the box differs from the stored setting and
// the user holds right 0x01. The fake's configuration starts with auditing off, so an unchecked
// box is no change.
TEST(MirkaAudit, SwitchingAuditingTellsTheLibraryAfterTheWrite) {
    struct Case {
        const char* name;
        std::uint32_t rights;
        bool checked;
        // Calls to configSet(), followed by calls to auditConfigurationChange(), each counted by
        // the fake.
        int writes;
        int changes;
    } cases[] = {
        {"switched on", 0x01, true, 1, 1},
        {"left off", 0x01, false, 0, 0},
        {"without the right the box counts for nothing", 0x00, true, 0, 0},
    };
    for (const auto& c : cases) {
        FakeLibrary lib;
        // Replaces the fake's default of 0xff, which would grant the right in every row.
        lib.user.rights = c.rights;
        ControlCenterSession session(lib);
        ASSERT_EQ(session.start(), 0u);
        AuditLogic page(session);
        EXPECT_EQ(page.mayManage(), c.rights != 0) << c.name;
        page.leave(c.checked);
        EXPECT_EQ(page.apply(), ui::ApplyResult::Ok) << c.name;
        EXPECT_EQ(lib.configWrites, c.writes) << c.name;
        EXPECT_EQ(lib.auditChanges, c.changes) << c.name;
        // A second apply has nothing more to say.
        EXPECT_EQ(page.apply(), ui::ApplyResult::Ok) << c.name;
        // The first apply() uses up the change; without that, a second Apply would announce the
        // same switch again.
        EXPECT_EQ(lib.auditChanges, c.changes) << c.name;
    }
}

// The right is checked before the question, so a user without it sees no box at all. Cancel ends
// after the question with no purge, and a failed purge adds a second box after the warning.
TEST(MirkaAudit, ClearLogAsksFirstAndReportsAFailure) {
    struct Case {
        const char* name;
        std::uint32_t rights;
        // The button the user presses in the scripted box.
        int answer;
        bool purgeOk;
        int purges;
        std::vector<std::string> texts;
    } cases[] = {
        {"ok",
         0x01,
         win::kIdOk,
         true,
         1,
         {"Warning, this will clear all of the entries in the audit log. Continue?"}},
        {"cancel",
         0x01,
         win::kIdCancel,
         true,
         0,
         {"Warning, this will clear all of the entries in the audit log. Continue?"}},
        {"purge fails",
         0x01,
         win::kIdOk,
         false,
         1,
         {"Warning, this will clear all of the entries in the audit log. Continue?",
          "The Audit Log could not be reset."}},
        {"no right", 0x00, win::kIdOk, true, 0, {}},
    };
    for (const auto& c : cases) {
        osv::testing::ScriptedMessageBoxes boxes{c.answer};
        FakeLibrary lib;
        lib.user.rights = c.rights;
        lib.purgeOk = c.purgeOk;
        ControlCenterSession session(lib);
        ASSERT_EQ(session.start(), 0u);
        AuditLogic page(session);
        page.clearLog();
        EXPECT_EQ(lib.purges, c.purges) << c.name;
        std::vector<std::string> texts;
        for (const auto& b : boxes.shown()) texts.push_back(b.text);
        EXPECT_EQ(texts, c.texts) << c.name;
        // The row without the right shows no box, and taking element 0 of an empty list would be
        // undefined.
        if (!boxes.shown().empty()) {
            // The mask keeps just the bits that choose the buttons, so an icon or a default button
            // in the style does not matter here.
            EXPECT_EQ(boxes.shown()[0].style & win::kMbTypeMask, win::kMbOkCancel) << c.name;
        }
    }
}

// The test sets up no viewer program, so starting it fails and the user must be told.
TEST(MirkaAudit, AViewerThatDoesNotStartSaysSo) {
    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    ControlCenterSession session(lib);
    ASSERT_EQ(session.start(), 0u);
    AuditLogic(session).viewLog();
    // Fatal, because the next line reads the first box and needs it to exist.
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Unable to start the Audit Viewer.");
}

}  // namespace
}  // namespace osv::mirka::testing
