// The screen lock's minute timer, lock key, set-up and suspend handling, with
// the driver, the lock library and the key grab played by the test and the
// helper agents played by scripts in the product folder.
#include "agent/screen_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_flags.h"
#include "agent/agent_texts.h"
#include "agent/hot_key_setting.h"
#include "agent/idle_activity.h"
#include "agent/product_programs.h"
#include "platform/win/clock.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

namespace osv::korvid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parts around the lock, recording what was asked of them.
struct Recorder {
    // One text for each action, in the order it was asked for, so tests can compare whole
    // sequences. Questions such as driverActivity or currentUserName leave no entry.
    std::vector<std::string> calls;
    std::vector<std::uint32_t> boxes;
    // Not cleared when read, so a test that wants activity in one minute only must set it back to
    // 0 itself.
    std::uint32_t activity = 0;
    // 0 means no lock on screen, as the suspend cases use it; 1 means that one is up.
    std::int32_t saverStatus = 0;
    bool leftUp = false;
    std::optional<std::string> user = "ALICE";
    // Empty makes readConfiguration fail, which is different from a configuration whose limit is
    // 0.
    std::optional<std::uint16_t> freshIdleMinutes = 5;
    HotKeyGrab grabAnswer = HotKeyGrab::Registered;
    std::vector<std::uint16_t> grabs;
    // False reports every start as a success without running anything; true hands the name on to
    // the real function.
    bool realPrograms = false;

    // The callbacks hold this recorder's address, so it must outlive the lock that uses them.
    // Assigning a new Recorder to the same object clears the record but keeps that address valid.
    ScreenLockCalls calls_() {
        ScreenLockCalls c;
        c.driverActivity = [this] { return activity; };
        c.forceEncryptAll = [this] { calls.push_back("encrypt"); };
        c.disableInput = [this] { calls.push_back("input off"); };
        c.enableInput = [this] { calls.push_back("input on"); };
        c.lockScreen = [this] { calls.push_back("lock"); };
        c.screenSaverStatus = [this] { return saverStatus; };
        c.lockLeftUp = [this] { return leftUp; };
        c.turnOffScreenSaver = [this] { calls.push_back("saver off"); };
        c.validateFromSuspend = [this](std::uint32_t w) { calls.push_back("validate " + std::to_string(w)); };
        c.currentUserName = [this] { return user; };
        // Only the idle limit is filled in; the other members are zero.
        c.readConfiguration = [this]() -> std::optional<tdKVXWSCONFIG> {
            if (!freshIdleMinutes) return std::nullopt;
            tdKVXWSCONFIG fresh{};
            fresh.idleMinutes = *freshIdleMinutes;
            return fresh;
        };
        c.prepareForChanges = [this] { calls.push_back("prepare"); };
        c.openControlCenter = [this] { calls.push_back("control center"); };
        // The unqualified name inside the lambda is the agent's free function, not this member of
        // the calls structure, so there is no recursion.
        c.startProductProgram = [this](std::string_view name) {
            calls.push_back("start " + std::string(name));
            return realPrograms ? startProductProgram(name) : true;
        };
        // The 77 comes back as "validate 77" after a resume, which shows that the blank window's
        // own number is what gets passed on.
        c.showBlankWindow = [this] {
            calls.push_back("blank");
            return std::uint32_t{77};
        };
        c.hideBlankWindow = [this] { calls.push_back("unblank"); };
        c.errorBox = [this](std::uint32_t id) { boxes.push_back(id); };
        return c;
    }
    HotKeyPort port() {
        // The key is noted before the answer is given, so a refused key appears in the list as
        // well.
        return HotKeyPort{[this](std::uint16_t key) {
                              grabs.push_back(key);
                              return grabAnswer;
                          },
                          [this] { calls.push_back("release key"); }};
    }
    // Counts exact matches only: "validate" alone would not find "validate 77".
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

// Runs the lock on a fake clock and a made-up last input, so minutes pass at once. The agent's
// flags and the idle source are shared by the whole process, so SetUp sets them and TearDown puts
// them back.
class ScreenLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        agentFlags().loggedOn = true;
        agentFlags().dialogOpen = false;
        // Idle time is the clock's present tick minus lastInput, in milliseconds. lastInput must
        // not lie ahead of the clock, or the unsigned difference would wrap to a huge idle time.
        // An empty answer plays a machine without a display.
        setIdleTimeSource([this]() -> std::optional<std::chrono::milliseconds> {
            if (!display) return std::nullopt;
            return std::chrono::milliseconds(clock.ticks() - lastInput);
        });
    }
    void TearDown() override {
        StopSLMouseHook();
        // The source holds a pointer to this fixture, so it has to be removed before the fixture
        // is destroyed.
        setIdleTimeSource(nullptr);
        agentFlags().loggedOn = false;
        agentFlags().dialogOpen = false;
    }
    // One minute passes; with `input` the user moved the mouse in it.
    void minute(ScreenLock& lock, bool input = false) {
        // Input falls in the middle of the minute, so at the tick it is 30 seconds old: after the
        // previous tick and clearly before this one.
        clock.advance(30s);
        if (input) lastInput = clock.ticks();
        clock.advance(30s);
        lock.minuteTick();
    }

    osv::testing::TempRoot root;
    win::FakeClock clock{win::WallTime{}, 1'000'000};
    // Declared after the clock it is given, so it is destroyed before it.
    win::ScopedClock scoped{clock};
    std::uint64_t lastInput = 0;
    bool display = true;
    Recorder rec;
    tdKVXWSCONFIG config{};
};

// Which ticks of a run lock the screen.
TEST_F(ScreenLockTest, MinuteTimerLocksAfterTheIdleLimit) {
    struct Case {
        const char* name;
        std::uint16_t limit;
        bool loggedOn;
        bool dialogOpen;
        bool display;
        std::set<int> driverActiveAt;  // ticks (1-based) in which the driver saw typing
        std::set<int> mouseAt;         // ticks in which the mouse moved
        int ticks;
        std::set<int> locksAt;
    };
    // With a limit of 10, driver activity in tick 4 puts the count back to 0, ticks 5 to 14 are
    // ten idle minutes, and the lock comes at 14; the next would come at 24, past the end of the
    // run. A mouse move in tick 7 gives 17 in the same way. Without a display the moves in ticks 1
    // to 3 go unseen, so a limit of 3 still locks at 3.
    const Case cases[] = {
        {"limit 0 never locks", 0, true, false, true, {}, {}, 30, {}},
        {"limit 10 locks at the 10th idle tick, then counts again",
         10,
         true,
         false,
         true,
         {},
         {},
         25,
         {10, 20}},
        {"driver activity restarts the count", 10, true, false, true, {4}, {}, 20, {14}},
        {"mouse activity restarts the count", 10, true, false, true, {}, {7}, 20, {17}},
        {"without a display only the driver counts", 3, true, false, false, {}, {1, 2, 3}, 3, {3}},
        {"the end-of-session question stops the lock", 2, true, true, true, {}, {}, 6, {}},
        {"nobody logged on: no idle lock", 1, false, false, true, {}, {}, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        config = tdKVXWSCONFIG{};
        config.idleMinutes = c.limit;
        display = c.display;
        agentFlags().loggedOn = c.loggedOn;
        agentFlags().dialogOpen = c.dialogOpen;
        // Makes the last input coincide with the set-up below, and input at that very moment
        // counts as before it. The first minute is therefore idle unless the row says otherwise.
        lastInput = clock.ticks();
        ScreenLock lock(rec.calls_(), rec.port(), config);
        // With false the limit stays the one from the configuration given to the constructor; true
        // would read it again.
        lock.setUp(false);
        std::set<int> locks;
        for (int tick = 1; tick <= c.ticks; ++tick) {
            // Set anew for each tick, so activity named for one tick doesn't leak into the next.
            rec.activity = c.driverActiveAt.count(tick) ? 3 : 0;
            // Comparing the count before and after ties each lock to its tick.
            const int before = rec.count("lock");
            minute(lock, c.mouseAt.count(tick) != 0);
            if (rec.count("lock") > before) locks.insert(tick);
        }
        EXPECT_EQ(locks, c.locksAt);
        // Each lock secured the files first.
        EXPECT_EQ(rec.count("encrypt"), static_cast<int>(c.locksAt.size()));
        // A limit of 0 leaves the screen saver alone. With any other limit it is turned off once
        // at set-up and not again at each lock.
        EXPECT_EQ(rec.count("saver off"), c.limit != 0 ? 1 : 0);
        if (c.dialogOpen) {
            // The open question holds back the lock but not the counting, and the count still
            // starts over at the limit: after 6 ticks with a limit of 2 it is 6 % 2 = 0.
            EXPECT_EQ(lock.idleCount(), c.ticks % c.limit);
        }
    }
}

TEST_F(ScreenLockTest, LockKeyLocksUnlessTheQuestionIsOpen) {
    config.idleMinutes = 10;
    ScreenLock lock(rec.calls_(), rec.port(), config);
    lock.setUp(false);
    minute(lock);
    minute(lock);
    EXPECT_EQ(lock.idleCount(), 2);
    // Only id 1 is the lock key. Another id must neither lock nor touch the idle count, which
    // stays at 2.
    lock.hotKey(2);  // not ours
    EXPECT_EQ(rec.count("lock"), 0);
    EXPECT_EQ(lock.idleCount(), 2);
    lock.hotKey(1);
    // Only the last two entries are compared, as the set-up has left its own before them. The
    // files are secured before the lock goes up.
    EXPECT_EQ((std::vector<std::string>(rec.calls.end() - 2, rec.calls.end())),
              (std::vector<std::string>{"encrypt", "lock"}));
    EXPECT_EQ(lock.idleCount(), 0);
    minute(lock);
    agentFlags().dialogOpen = true;
    // With the question open the key doesn't lock, so the number of locks stays at 1, but it still
    // puts the idle count back from 1 to 0.
    lock.hotKey(1);
    EXPECT_EQ(rec.count("lock"), 1);
    EXPECT_EQ(lock.idleCount(), 0);
}

TEST_F(ScreenLockTest, ALockLeftUpWhenTheAgentWentIsPutUpAgainAtItsStart) {
    ScreenLock lock(rec.calls_(), rec.port(), config);
    lock.setUp(false);
    // Nothing was left up yet, so this call must not lock; the same call does so once the flag is
    // set.
    lock.lockAgainIfLeftUp();
    EXPECT_EQ(rec.count("lock"), 0);
    rec.leftUp = true;
    lock.lockAgainIfLeftUp();
    EXPECT_EQ((std::vector<std::string>(rec.calls.end() - 2, rec.calls.end())),
              (std::vector<std::string>{"encrypt", "lock"}));
}

// Adds a product folder with small shell scripts as the helper programs, so that starts go through
// the real startProductProgram and are counted from what the scripts write.
class HelperAgentsTest : public ScreenLockTest {
  protected:
    void SetUp() override {
        ScreenLockTest::SetUp();
        product = root.dir() / "product";
        fs::create_directories(product);
        // The registry value points the product folder at the test's own directory, so the scripts
        // installed there are the ones started.
        win::Registry::create(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival")
            .writeString("Directory", product.string());
        rec.realPrograms = true;
    }
    // A helper program that notes each of its starts.
    void install(const std::string& name) {
        const fs::path program = product / name;
        // Each run appends one line, so the number of lines is the number of starts. The temporary
        // stream closes at the end of this statement, which leaves the script complete and no
        // longer open for writing before it is made executable and started.
        std::ofstream(program) << "#!/bin/sh\necho started >> '" << (root.dir() / (name + ".log")).string()
                               << "'\n";
        ::chmod(program.c_str(), 0755);
    }
    // Programs run on their own, so the log is polled for up to 100 times 20 ms, about two
    // seconds, until the expected lines are there. With 0 expected the loop ends at once and only
    // the final pause can reveal an unwanted start. A missing log counts as 0 lines.
    int starts(const std::string& name, int expected) {
        const fs::path log = root.dir() / (name + ".log");
        int lines = 0;
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(log);
            lines = 0;
            for (std::string line; std::getline(in, line);) ++lines;
            if (lines >= expected) break;
            std::this_thread::sleep_for(20ms);
        }
        // A little longer, to see a start too many.
        std::this_thread::sleep_for(50ms);
        // Read again from the beginning, so the result includes starts that came during the last
        // pause.
        std::ifstream in(log);
        lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    fs::path product;
};

TEST_F(HelperAgentsTest, StartOnTheirCountersOnlyWithAnEnterpriseFolder) {
    struct Case {
        const char* name;
        const char* folder;
        bool auditing;
        bool installed;
        bool loggedOn;
        int ticks;
        int collectionStarts;
        int deleteStarts;
        std::vector<std::uint32_t> boxes;
    };
    // In 90 minutes a period of 30 gives 3 collection starts and one of 45 gives 2 delete starts.
    // With auditing off the collection starts once while the other keeps its period. The row
    // without programs runs 45 ticks, long enough for each to come due once, and expects one box
    // for each in that order.
    const Case cases[] = {
        {"no enterprise folder: neither", "", true, true, true, 90, 0, 0, {}},
        {"auditing on: every 30 and 45 minutes", "/srv/enterprise/", true, true, true, 90, 3, 2, {}},
        {"auditing off: collection once", "/srv/enterprise/", false, true, true, 90, 1, 2, {}},
        {"nobody logged on: still run", "/srv/enterprise/", true, true, false, 45, 1, 1, {}},
        {"programs missing: 628 and 636", "/srv/enterprise/", true, false, true, 45, 0, 0, {628, 636}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The logs and programs of the previous row must go first: old lines would be counted
        // again, and an old script would make a missing program startable.
        fs::remove(root.dir() / "ZELLIGAN.log");
        fs::remove(root.dir() / "FENWARIS.log");
        fs::remove(product / "ZELLIGAN");
        fs::remove(product / "FENWARIS");
        if (c.installed) {
            install("ZELLIGAN");
            install("FENWARIS");
        }
        rec = Recorder{};
        rec.realPrograms = true;
        config = tdKVXWSCONFIG{};
        // The terminator isn't copied; the structure was just zeroed, so the path ends properly as
        // long as it is shorter than the field. An empty folder copies nothing and leaves the path
        // empty.
        std::memcpy(config.consolePath, c.folder, std::strlen(c.folder));
        config.auditing = c.auditing ? 1 : 0;
        agentFlags().loggedOn = c.loggedOn;
        ScreenLock lock(rec.calls_(), rec.port(), config);
        lock.setUp(false);
        osv::testing::ScriptedMessageBoxes boxes;
        // The mouse moves in every minute, which shows that the helpers' counters run on
        // regardless of user activity, unlike the idle count.
        for (int tick = 1; tick <= c.ticks; ++tick) minute(lock, true);
        EXPECT_EQ(starts("ZELLIGAN", c.collectionStarts), c.collectionStarts);
        EXPECT_EQ(starts("FENWARIS", c.deleteStarts), c.deleteStarts);
        EXPECT_EQ(rec.boxes, c.boxes);
    }
}

// A taken key says so in the agent's box and opens the control center so
// that another can be chosen; a control center that cannot start says that.
TEST_F(HelperAgentsTest, TakenKeyOpensTheControlCenter) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        fs::remove(product / "MIRKA");
        fs::remove(root.dir() / "MIRKA.log");
        if (installed) install("MIRKA");
        rec = Recorder{};
        rec.grabAnswer = HotKeyGrab::Taken;
        // These two callbacks are replaced by the agent's real functions, so the test sees the
        // texts on screen and a real start of the program. The recorder's own list of boxes stays
        // empty here.
        ScreenLockCalls calls = rec.calls_();
        calls.openControlCenter = [] { OpenControlCenter(0); };
        calls.errorBox = [](std::uint32_t id) { agentErrorBox(id); };
        osv::testing::ScriptedMessageBoxes boxes;
        ScreenLock lock(std::move(calls), rec.port(), config);
        lock.setUp(false);
        EXPECT_FALSE(lock.hotKeyRegistered());
        // Checked before the boxes, and without the program it also proves that no start happened.
        EXPECT_EQ(starts("MIRKA", installed ? 1 : 0), installed ? 1 : 0);
        const std::vector<win::MessageBoxRequest> shown = boxes.shown();
        // Fatal, because the texts are read by index. One box reports the taken key; without the
        // program a second one follows for the failed start.
        ASSERT_EQ(shown.size(), installed ? 1u : 2u);
        EXPECT_EQ(shown[0].text,
                  "Error initializing ScreenLock: could not register hotkey with Windows. Select a new "
                  "hotkey in the "
                  "Control Center.");
        EXPECT_EQ(shown[0].caption, "Tavisk Ostrival Error");
        if (!installed) {
            EXPECT_EQ(shown[1].text, "Error launching Control Center: cannot configure Ostrival.");
        }
    }
}

TEST_F(ScreenLockTest, SetUpReadsTheUsersKeyAndTheIdleLimit) {
    struct Case {
        const char* name;
        std::optional<std::string> user;
        std::optional<std::uint32_t> stored;  // the user's "HotKey"
        HotKeyGrab answer;
        bool reread;
        std::optional<std::uint16_t> fresh;
        std::uint16_t grabbed;
        std::uint16_t limit;
        std::vector<std::uint32_t> boxes;
        bool controlCenter;
    };
    // A stored 0xFFFF0241 is cut to its low word, 0x0241, and a stored 0 gives the default 0x0659.
    // A taken key is still the one that was asked for, with no second attempt at the default. The
    // configured limit of 12 stays unless a re-read is wanted, even though a fresh 5 is available;
    // a re-read takes the 5, or 10 when the reading fails.
    const Case cases[] = {
        {"default key", "ALICE", std::nullopt, HotKeyGrab::Registered, false, 5, 0x0659, 12, {}, false},
        {"stored Alt+F12", "ALICE", 0x017B, HotKeyGrab::Registered, false, 5, 0x017B, 12, {}, false},
        {"stored 0 means the default", "ALICE", 0, HotKeyGrab::Registered, false, 5, 0x0659, 12, {}, false},
        {"only the low word is the key",
         "ALICE",
         0xFFFF0241,
         HotKeyGrab::Registered,
         false,
         5,
         0x0241,
         12,
         {},
         false},
        {"a name with a backslash reads no key",
         "AL\\ICE",
         0x017B,
         HotKeyGrab::Registered,
         false,
         5,
         0x0659,
         12,
         {},
         false},
        {"no current user: 631 and the default",
         std::nullopt,
         0x017B,
         HotKeyGrab::Registered,
         false,
         5,
         0x0659,
         12,
         {631},
         false},
        {"key taken: 630 and the control center",
         "ALICE",
         0x017B,
         HotKeyGrab::Taken,
         false,
         5,
         0x017B,
         12,
         {630},
         true},
        {"no display: no box", "ALICE", 0x017B, HotKeyGrab::NoDisplay, false, 5, 0x017B, 12, {}, false},
        {"re-read takes the fresh limit",
         "ALICE",
         std::nullopt,
         HotKeyGrab::Registered,
         true,
         5,
         0x0659,
         5,
         {},
         false},
        {"re-read that fails: 634 and 10",
         "ALICE",
         std::nullopt,
         HotKeyGrab::Registered,
         true,
         std::nullopt,
         0x0659,
         10,
         {634},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier row stored, so a row without a stored key really finds none.
        win::Registry::deleteKeyTree(win::RegRoot::CurrentUser, "Software\\Quenlark\\Ostrival");
        if (c.stored) {
            // Written under ALICE whoever the row's user is. The row without a current user
            // therefore has a key in the registry that must not be used.
            win::Registry::create(win::RegRoot::CurrentUser, "Software\\Quenlark\\Ostrival\\ALICE")
                .writeDword("HotKey", *c.stored);
            // What a nested key would hold: never read.
            win::Registry::create(win::RegRoot::CurrentUser, "Software\\Quenlark\\Ostrival\\AL\\ICE")
                .writeDword("HotKey", *c.stored);
        }
        rec = Recorder{};
        rec.user = c.user;
        rec.grabAnswer = c.answer;
        rec.freshIdleMinutes = c.fresh;
        config = tdKVXWSCONFIG{};
        // Differs from the fresh 5 and the fallback 10, so the limit found afterwards tells where
        // it came from.
        config.idleMinutes = 12;
        ScreenLock lock(rec.calls_(), rec.port(), config);
        lock.setUp(c.reread);
        // The whole list is compared: one set-up makes just one attempt.
        EXPECT_EQ(rec.grabs, std::vector<std::uint16_t>{c.grabbed});
        EXPECT_EQ(lock.idleLimit(), c.limit);
        EXPECT_EQ(rec.boxes, c.boxes);
        EXPECT_EQ(rec.count("control center"), c.controlCenter ? 1 : 0);
        // True only for a key that was really registered; a taken key and a missing display both
        // leave it false.
        EXPECT_EQ(lock.hotKeyRegistered(), c.answer == HotKeyGrab::Registered);
        EXPECT_EQ(rec.count("prepare"), 1);
        // A re-read limit stays for a later set-up that does not re-read.
        lock.setUp(false);
        // After a re-read this is still 5, or 10 when the reading failed, and not the 12 given to
        // the constructor.
        EXPECT_EQ(lock.idleLimit(), c.limit);
    }
}

// Three set-ups hit the same missing display, one of them with a re-read, and together they print
// a single line.
TEST_F(ScreenLockTest, NoDisplayForTheKeyIsSaidOnceOnStandardError) {
    rec.grabAnswer = HotKeyGrab::NoDisplay;
    ScreenLock lock(rec.calls_(), rec.port(), config);
    ::testing::internal::CaptureStderr();
    lock.setUp(false);
    lock.setUp(true);
    lock.setUp(false);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Newlines are counted, so a repeated message would show even if its text were the same.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("no display"), std::string::npos);
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_EQ(rec.count("control center"), 0);
    // Only the message is held back after the first time; the key is tried at each set-up.
    EXPECT_EQ(rec.grabs.size(), 3u);
}

TEST_F(ScreenLockTest, SetUpAgainLetsTheOldKeyGoFirstAndShutdownReleasesIt) {
    ScreenLock lock(rec.calls_(), rec.port(), config);
    lock.setUp(false);
    // The first set-up has no earlier key to let go, so nothing may be released yet.
    EXPECT_EQ(rec.count("release key"), 0);
    lock.setUp(false);
    EXPECT_EQ(rec.count("release key"), 1);
    lock.shutdown();
    // One release belongs to the second set-up and one to the shutdown.
    EXPECT_EQ(rec.count("release key"), 2);
    EXPECT_FALSE(lock.hotKeyRegistered());
    // The counting has stopped: no activity is reported any more.
    lastInput = clock.ticks();
    clock.advance(1min);
    EXPECT_EQ(GetSLMouseActivity(), 0);
}

TEST_F(ScreenLockTest, SuspendAndResume) {
    struct Case {
        const char* name;
        std::int32_t saverStatus;
        bool loggedOn;
        bool suspendFirst;
        std::vector<std::string> expected;
    };
    // Input goes off first and comes back on before any validation. A lock already on screen makes
    // the blank window needless, and with no window there is nothing to validate or take down.
    // With nobody logged on the window is shown and removed, but no user is there to validate.
    const Case cases[] = {
        {"no lock on screen",
         0,
         true,
         true,
         {"input off", "encrypt", "blank", "input on", "validate 77", "unblank"}},
        {"lock on screen: no blank window, no validation",
         1,
         true,
         true,
         {"input off", "encrypt", "input on"}},
        {"nobody logged on: blank but no validation",
         0,
         false,
         true,
         {"input off", "encrypt", "blank", "input on", "unblank"}},
        {"resume without a suspend", 0, true, false, {"input on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        rec.saverStatus = c.saverStatus;
        agentFlags().loggedOn = c.loggedOn;
        config.idleMinutes = 10;
        ScreenLock lock(rec.calls_(), rec.port(), config);
        lock.setUp(false);
        // Brings the idle count to 1, so that the 0 checked after the resume is a real reset and
        // not the starting value.
        minute(lock);
        // Drops the entries of the set-up, so the expected lists begin with the suspend.
        rec.calls.clear();
        if (c.suspendFirst) lock.suspend();
        lock.resume();
        // Compares the complete order, so an extra step fails the row just as a missing one does.
        EXPECT_EQ(rec.calls, c.expected);
        EXPECT_FALSE(lock.blankShown());
        if (c.suspendFirst && c.saverStatus == 0 && c.loggedOn) {
            EXPECT_EQ(lock.idleCount(), 0);
        }
        // A second resume asks nothing more.
        rec.calls.clear();
        // Input is turned on each time, but the blank window was forgotten by the first resume, so
        // neither the validation nor the removal is repeated.
        lock.resume();
        EXPECT_EQ(rec.calls, std::vector<std::string>{"input on"});
    }
}

// Every suspend secures the files again, while the window already up is kept. Showing a second one
// would leave one behind, since the resume removes just one.
TEST_F(ScreenLockTest, TwoSuspendsShowOneBlankWindow) {
    ScreenLock lock(rec.calls_(), rec.port(), config);
    lock.suspend();
    lock.suspend();
    EXPECT_EQ(rec.count("blank"), 1);
    EXPECT_EQ(rec.count("encrypt"), 2);
    lock.resume();
    EXPECT_EQ(rec.count("unblank"), 1);
}

TEST_F(ScreenLockTest, MouseActivityIsIdleShorterThanTheTimeSinceReset) {
    StartSLMouseHook();
    clock.advance(10s);
    // The last input is 20 seconds old and counting began 10 seconds ago, so it lies before the
    // start and isn't activity.
    lastInput = clock.ticks() - 20'000;  // last input before the start
    EXPECT_EQ(GetSLMouseActivity(), 0);
    // 5 seconds idle is shorter than the 10 since the start, so this input came while counting.
    lastInput = clock.ticks() - 5'000;
    EXPECT_EQ(GetSLMouseActivity(), 1);
    // After the reset the same input is old: 5 seconds idle against 0 since the reset, then 6
    // against 1 after the clock moves on.
    ResetSLMouseActivity();
    const std::uint64_t reset = clock.ticks();
    EXPECT_EQ(GetSLMouseActivity(), 0);
    clock.advance(1s);
    EXPECT_EQ(GetSLMouseActivity(), 0);
    // Input at the moment of the reset (or a few milliseconds after it, as
    // two clocks may differ) counts as before it.
    lastInput = reset + 20;
    EXPECT_EQ(GetSLMouseActivity(), 0);
    // 500 ms idle against 1000 ms since the reset is well beyond that margin.
    lastInput = clock.ticks() - 500;
    EXPECT_EQ(GetSLMouseActivity(), 1);
    // Without a display the idle time is unknown, which reads as no activity, although the last
    // input would still qualify.
    display = false;
    EXPECT_EQ(GetSLMouseActivity(), 0);
    StopSLMouseHook();
    // The display is back and the input would qualify again, so the 0 below comes from the stopped
    // hook alone.
    display = true;
    EXPECT_EQ(GetSLMouseActivity(), 0);
}

}  // namespace
}  // namespace osv::korvid
