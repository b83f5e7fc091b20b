// The ScreenLock page over a fake library and a real registry: savers, the
// per-user key, the checks of leaving and what Apply writes and tells.
#include <gtest/gtest.h>

#include <fstream>

#include "control-center/screen_lock_logic.h"
#include "control-center/tests/core/fake_library.h"
#include "platform/win/machine_root.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace osv::mirka::testing {
namespace {

namespace fs = std::filesystem;

// The parent folder is made first because an output stream creates a file but no folders.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "saver";
}

// Each test gets a new fixture, so folders, library and session start afresh. The session refers
// to the library and is therefore declared after it; the pages made by the tests refer to the
// session and to the idle model, and have to go before the fixture does.
class ScreenLockTest : public ::testing::Test {
  protected:
    // The extensions differ in case on purpose, since a saver is found whatever the case of its
    // ".scr", and the text file is there to be passed over. The session is started here because
    // the pages read the user and the configuration from it.
    void SetUp() override {
        windows = root.root().windowsDir();
        system = root.root().systemDir();
        touch(windows / "Stars.SCR");
        touch(windows / "notes.txt");
        touch(system / "aurora.scr");
        touch(system / "Bubbles.Scr");
        ASSERT_EQ(session.start(), 0u);
    }
    // The key is opened anew on each call, so a test sees what is stored at that moment, and the
    // result is empty as long as the key does not exist.
    std::optional<win::Registry> userKey() {
        return win::Registry::open(win::RegRoot::CurrentUser, "SOFTWARE\\Quenlark\\Ostrival\\ALICE");
    }
    // The trial notes the hot key it was asked about and reads its answer from the fixture when it
    // is called. A test can therefore change trialAnswer after the page has been made.
    ScreenLockLogic makeLogic() {
        return ScreenLockLogic(session, idle, [this](std::uint16_t form) {
            trials.push_back(form);
            return trialAnswer;
        });
    }

    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    ControlCenterSession session{lib};
    // One model serves all pages made in a test, so a text set for one page is still there for the
    // next unless it is set again.
    ui::UpDownModel idle;
    fs::path windows, system;
    std::vector<std::uint16_t> trials;
    HotKeyTrial trialAnswer = HotKeyTrial::Free;
};

TEST_F(ScreenLockTest, SaversComeFromWindowsThenSystemAndTheFirstVisitCreatesTheKey) {
    ScreenLockLogic logic = makeLogic();
    logic.open();
    EXPECT_EQ(logic.listLines(), (std::vector<std::string>{"OSV Blank Screen", "Stars", "Bubbles", "aurora"}))
        << "each folder in name order, byte by byte";
    EXPECT_EQ(logic.savers()[0].path, (windows / "Stars.SCR").string());
    const auto key = userKey();
    ASSERT_TRUE(key);
    // The registry holds the modifiers as RegisterHotKey takes them, the control holds them in its
    // own order, with the bits of Shift and Alt exchanged. Control+Shift is 2 + 4 = 6 in the
    // registry and 2 + 1 = 3 in the control, so 0x0659 turns into 0x0359.
    EXPECT_EQ(key->readDword("HOTKEY"), 0x0659u);
    EXPECT_EQ(key->readString("SAVER"), (windows / "Stars.SCR").string());
    EXPECT_EQ(logic.savedSaverIndex(), 1);
    EXPECT_EQ(logic.savedHotKeyControlForm(), 0x0359);  // Control+Shift+Y as the control holds it
}

TEST_F(ScreenLockTest, StoredValuesAreReadBackAndOddOnesFallBack) {
    struct Row {
        const char* what;
        std::optional<std::uint32_t> hotKey;
        std::optional<std::string> saver;
        std::uint16_t controlForm;
        int index;
    };
    const std::string aurora = (system / "aurora.scr").string();
    const Row rows[] = {
        {"a stored key and saver", 0x034b, aurora, 0x064b, 3},
        {"hot key 0 counts as the default", 0, aurora, 0x0359, 3},
        {"a saver path in other case selects none", 0x0659, (system / "AURORA.SCR").string(), 0x0359, 0},
        {"an empty saver is the blank screen", 0x0659, std::string(), 0x0359, 0},
        {"no values at all", std::nullopt, std::nullopt, 0x0359, 0},
    };
    for (const Row& r : rows) {
        win::Registry::deleteKeyTree(win::RegRoot::CurrentUser, "SOFTWARE\\Quenlark\\Ostrival\\ALICE");
        // The key is made before the page opens, so no row counts as a first visit. That is why
        // the row without values selects the blank screen, while a missing key would have selected
        // the first saver found. Deleting the old key keeps one row's values out of the next.
        auto key = win::Registry::create(win::RegRoot::CurrentUser, "SOFTWARE\\Quenlark\\Ostrival\\ALICE");
        if (r.hotKey) key.writeDword("HOTKEY", *r.hotKey);
        if (r.saver) key.writeString("SAVER", *r.saver);
        ScreenLockLogic logic = makeLogic();
        logic.open();
        EXPECT_EQ(logic.savedHotKeyControlForm(), r.controlForm) << r.what;
        EXPECT_EQ(logic.savedSaverIndex(), r.index) << r.what;
    }
}

TEST_F(ScreenLockTest, LeavingChecksTheHotKeyAndSetsTheFlags) {
    struct Row {
        const char* what;
        const char* idleText;
        int index;
        std::uint16_t hotKey;
        std::uint32_t message;
        bool changed;
    };
    const Row rows[] = {
        {"nothing changed", "0", 1, 0x0359, 0, false},
        {"idle minutes changed", "15", 1, 0x0359, 0, true},
        {"saver changed", "0", 0, 0x0359, 0, true},
        {"hot key changed", "0", 1, 0x064b, 0, true},
        {"hot key cleared", "15", 1, 0x0000, 11320, false},
        {"idle typed out of range keeps the spin", "200", 1, 0x0359, 0, false},
    };
    for (const Row& r : rows) {
        ScreenLockLogic logic = makeLogic();
        logic.open();
        idle.setText(r.idleText);
        const PageVerdict v = logic.leave(r.index, r.hotKey);
        EXPECT_EQ(v.message, r.message) << r.what;
        EXPECT_EQ(v.focus, r.message ? kHotKeyControl : 0u) << r.what;
        // Any accepted leaving marks a write as pending, even with nothing changed; whether
        // something changed is kept in a flag of its own.
        EXPECT_EQ(logic.writePending(), r.message == 0) << r.what;
        if (r.message == 0) {
            EXPECT_EQ(logic.screenLockChanged(), r.changed) << r.what;
        }
        // After leaving, the text agrees with the model again, so a refused entry such as "200"
        // does not stay in the field.
        EXPECT_TRUE(idle.textShowsPosition()) << r.what;
        // The session is shared by all rows and would carry the 15 minutes of one row into the
        // next, which expects to begin at 0.
        session.edited().idleMinutes = 0;
    }
}

// The steps build on each other: one page goes through four Applies, and the counters and registry
// values of each step are the starting point of the next.
TEST_F(ScreenLockTest, ApplyWritesWhatChangedAndTellsTheAgent) {
    ScreenLockLogic logic = makeLogic();
    logic.open();

    // Only the idle minutes: the configuration and the agent, not the key.
    userKey()->writeString("SAVER", "marker");  // would be rewritten by a key write
    idle.setText("15");
    ASSERT_EQ(logic.leave(1, 0x0359).message, 0u);
    EXPECT_EQ(logic.apply(), ui::ApplyResult::Ok);
    EXPECT_EQ(lib.configWrites, 1);
    EXPECT_EQ(lib.config.idleMinutes, 15);
    EXPECT_EQ(lib.screenLockChanges, 1);
    EXPECT_EQ(userKey()->readString("SAVER"), "marker");
    EXPECT_TRUE(trials.empty());

    // The blank screen and a new key: both values written, the key tried first.
    ASSERT_EQ(logic.leave(0, 0x064b).message, 0u);
    EXPECT_EQ(logic.apply(), ui::ApplyResult::Ok);
    // The page was left with the control's form 0x064b, but the trial gets the registry's form
    // 0x034b, the same value that is stored when the trial succeeds.
    EXPECT_EQ(trials, std::vector<std::uint16_t>{0x034b});
    EXPECT_EQ(userKey()->readDword("HOTKEY"), 0x034bu);
    EXPECT_EQ(userKey()->readString("SAVER"), "");
    EXPECT_EQ(lib.screenLockChanges, 2);
    // The idle minutes did not change this time, so the agent is told a second time without
    // another write of the configuration.
    EXPECT_EQ(lib.configWrites, 1);

    // A key another program holds: 11357, the registry keeps the old value.
    trialAnswer = HotKeyTrial::Taken;
    ASSERT_EQ(logic.leave(3, 0x0251).message, 0u);
    PageVerdict v;
    EXPECT_EQ(logic.apply(&v), ui::ApplyResult::InvalidNoPageChange);
    EXPECT_EQ(v.focus, kHotKeyControl);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(
        boxes.shown()[0].text,
        "This hotkey is already registered by another application. Please select a different combination.");
    // A refused hot key holds back the saver as well: "aurora" was chosen, yet the registry keeps
    // the empty path of the blank screen.
    EXPECT_EQ(userKey()->readDword("HOTKEY"), 0x034bu);
    EXPECT_EQ(userKey()->readString("SAVER"), "");

    // Without a display the trial cannot say: the value is written.
    trialAnswer = HotKeyTrial::NoDisplay;
    // Apply is called again without leaving the page again, so the refused Apply must have kept
    // its values pending. Control alone is 2 in both forms, so 0x0251 is stored unchanged.
    EXPECT_EQ(logic.apply(), ui::ApplyResult::Ok);
    EXPECT_EQ(userKey()->readDword("HOTKEY"), 0x0251u);
    EXPECT_EQ(userKey()->readString("SAVER"), (system / "aurora.scr").string());
}

// A backslash in the name would make the path lead to a key below ALICE's, and creating that one
// would create ALICE's too. The missing ALICE key therefore shows that nothing was created. The
// name is changed before the second session starts, so that session has it from the beginning.
TEST_F(ScreenLockTest, ANameWithABackslashTouchesNoKeyAndLongPathsAreNotListed) {
    std::strcpy(lib.user.name, "ALICE\\SOFTWARE");
    ControlCenterSession other(lib);
    ASSERT_EQ(other.start(), 0u);
    touch(system / (std::string(250, 'x') + ".scr"));  // a path over 255 bytes
    ScreenLockLogic logic(other, idle, [](std::uint16_t) { return HotKeyTrial::Free; });
    logic.open();
    EXPECT_EQ(logic.savers().size(), 3u);
    EXPECT_FALSE(win::Registry::open(win::RegRoot::CurrentUser, "SOFTWARE\\Quenlark\\Ostrival\\ALICE"));
    EXPECT_EQ(logic.savedHotKeyControlForm(), 0x0359);
    // Without a key the page still works with its defaults, and Apply succeeds without storing the
    // hot key or the saver.
    ASSERT_EQ(logic.leave(0, 0x064b).message, 0u);
    EXPECT_EQ(logic.apply(), ui::ApplyResult::Ok);
    EXPECT_FALSE(win::Registry::open(win::RegRoot::CurrentUser, "SOFTWARE\\Quenlark\\Ostrival\\ALICE"));
    EXPECT_EQ(perUserKeyPath("BOB"), "SOFTWARE\\Quenlark\\Ostrival\\BOB");
    EXPECT_FALSE(perUserKeyPath(""));
}

TEST_F(ScreenLockTest, IdleMinutesNeedTheRight) {
    lib.user.rights = 0xff & ~kRightIdleMinutes;
    ControlCenterSession other(lib);
    ASSERT_EQ(other.start(), 0u);
    ScreenLockLogic logic(other, idle, {});
    EXPECT_FALSE(logic.idleEnabled());
    // The fixture's session was started before the right was taken from the library's user. It
    // still allows the minutes, so a session keeps the rights it found at its start.
    EXPECT_TRUE(makeLogic().idleEnabled());
}

}  // namespace
}  // namespace osv::mirka::testing
