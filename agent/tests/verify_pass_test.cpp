// The verify pass over real folders, rules and protected files of a test
// workstation; what the driver would be asked is recorded by fake checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_flags.h"
#include "agent/shutdown_query.h"
#include "agent/tests/support/agent_flags_reset.h"
#include "agent/tests/support/protected_files.h"
#include "agent/tray_state.h"
#include "agent/verify_pass.h"
#include "platform/driver/rule_file_names.h"
#include "platform/win/attributes.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/label_layout.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvid::agentFlags;
using korvid::FileChecks;
using korvid::RunVerifyPass;

// Each test fills folders, runs a pass with checks() and then reads what the hooks recorded.
// never, inUse and stopAfterFirstLook steer the hooks and are set before the pass; queued, looked
// and flagsDuringPass are filled by it. The hooks hold `this`, so they must not outlive the
// fixture.
class VerifyPassTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        ws().storeConfig();
        installProductAt(root_.dir() / "product");
        // The flags are shared by the whole process. A test that leaves passRunning up, as one
        // below does, would make the next test's pass return without looking at a file, so they
        // are reset on both sides of a test.
        korvid::testing::resetAgentFlags();
    }
    void TearDown() override { korvid::testing::resetAgentFlags(); }

    // A listed folder whose rule the given user made (so only that user is
    // a member).
    fs::path listedFolder(const std::string& name, const std::string& ruleBy = "ALICE") {
        const fs::path folder = root_.dir() / name;
        fs::create_directory(folder);
        // The label is made as whoever is current, so the switch encloses just newLabelImage(),
        // and ALICE is back before the rule is written and the folder listed. A name other than
        // ALICE or BOB is given Carol's keys, so a fourth user needs a case of its own here.
        if (ruleBy != "ALICE") become(ruleBy, ruleBy == "BOB" ? kBobKeys : kCarolKeys);
        const std::vector<std::uint8_t> image = newLabelImage();
        if (ruleBy != "ALICE") become("ALICE", kAliceKeys);
        writeRuleFile(folder, image);
        EXPECT_TRUE(listFolder(folder));
        return folder;
    }

    // Seals as the current user; call become() first to get another user's protected file.
    void seal(const fs::path& p, const std::string& plain) {
        writeFile(p, plain);
        sealFile(p);
    }

    // Real protection check; the never list and the driver's status by name.
    FileChecks checks() {
        FileChecks c;
        // This and the driver's status match the bare file name, so one entry applies in every
        // folder that has a file of that name.
        c.onNeverEncryptList = [this](const std::string& p) {
            return never.count(fs::path(p).filename()) > 0;
        };
        c.driverStatus = [this](const std::string& p) {
            // 1 stands for a file in use, which the pass must leave out of the queue.
            return inUse.count(fs::path(p).filename()) ? 1u : 0u;
        };
        // This hook is the tests' view from inside a running pass: it counts the look, may raise
        // the stop midway and samples the flags. The look that raises the stop still returns a
        // real answer.
        c.isProtected = [this](const std::string& p) {
            ++looked;
            if (stopAfterFirstLook) agentFlags().stopRequested = true;
            flagsDuringPass.push_back(agentFlags().verifyRunning && agentFlags().busy > 0);
            CKVXSecureFile file;
            tdKVXVALIDATE st{};
            // Any result other than 1 counts as not protected.
            return file.IsFileSecure(p.c_str(), &st) == 1;
        };
        c.isAnotherAccounts = korvid::realFileChecks().isAnotherAccounts;
        // Only records the path. Nothing is encrypted from here, so a queued file is still
        // plaintext after the pass.
        c.queue = [this](const std::string& p) { queued.push_back(p); };
        return c;
    }

    // Directory iteration has no defined order, so tests compare a sorted copy.
    std::vector<std::string> sortedQueued() {
        std::vector<std::string> out = queued;
        std::sort(out.begin(), out.end());
        return out;
    }

    std::set<fs::path> never, inUse;
    std::vector<std::string> queued;
    std::vector<bool> flagsDuringPass;
    int looked = 0;
    bool stopAfterFirstLook = false;
};

TEST_F(VerifyPassTest, QueuesOnlyUnprotectedFilesOfFoldersTheUserBelongsTo) {
    const fs::path mine = listedFolder("Mine");
    const fs::path bobs = listedFolder("Bobs", "BOB");
    const fs::path unlisted = root_.dir() / "Unlisted";
    fs::create_directory(unlisted);
    writeFile(mine / "plain.txt", "plain");
    writeFile(mine / "hidden.txt", "hidden plain");
    // These attributes must not hide the file from the pass: it is expected in the queue.
    win::setFileAttributes((mine / "hidden.txt").string(), win::kAttributeHidden | win::kAttributeSystem);
    writeFile(mine / "empty.txt", "");
    seal(mine / "sealed.txt", "sealed");
    // Protected files the user cannot open are settled as they are: another
    // user's, and one whose label no reader takes.
    become("BOB", kBobKeys);
    seal(mine / "bobs-sealed.txt", "bob's words");
    become("ALICE", kAliceKeys);
    seal(mine / "unreadable-label.txt", "sealed, then its label refused");
    {
        // Opened for both reading and writing so that one byte is replaced in place; opening for
        // output alone would truncate the file.
        std::fstream f(mine / "unreadable-label.txt", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(label::kDomesticAt);
        f.put(1);
    }
    writeFile(mine / "never.tmp", "never");
    writeFile(mine / "open.txt", "held by a program");
    writeFile(mine / std::string(driver::kRuleFileShortName), "the rule by its short name");
    fs::create_directory(mine / "sub");
    writeFile(mine / "sub" / "deeper.txt", "subfolders are not protected");
    writeFile(bobs / "bobs-plain.txt", "not ours to look at");
    writeFile(unlisted / "loose.txt", "not listed");
    // Another account's file is not the user's to protect.
    writeFile(mine / "theirs.txt", "another account's plain words");
    // Giving a file away takes root. Without it the file would stay the user's own and be queued,
    // so it is removed to keep the expected list the same.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((mine / "theirs.txt").c_str(), 65534, 65534), 0);
    } else {
        fs::remove(mine / "theirs.txt");
    }
    never = {"never.tmp"};
    inUse = {"open.txt"};

    EXPECT_EQ(RunVerifyPass(checks()), 1);
    // The empty file is queued as well: having no content does not make it protected.
    EXPECT_EQ(sortedQueued(),
              (std::vector<std::string>{(mine / "empty.txt").string(), (mine / "hidden.txt").string(),
                                        (mine / "plain.txt").string()}));
    // The pass was marked running and busy throughout, and is not now.
    ASSERT_FALSE(flagsDuringPass.empty());
    // all_of is true for an empty vector, which is why the samples are first asserted to exist.
    EXPECT_TRUE(std::all_of(flagsDuringPass.begin(), flagsDuringPass.end(), [](bool b) { return b; }));
    EXPECT_FALSE(agentFlags().verifyRunning);
    EXPECT_FALSE(agentFlags().passRunning);
    EXPECT_EQ(agentFlags().busy, 0);
    EXPECT_FALSE(agentFlags().scanAborted);
}

TEST_F(VerifyPassTest, AnEmptyListIsASuccessfulPass) {
    {
        // Answers the question asked while the list is created. The block ends the script and
        // closes the list object before the pass runs.
        osv::testing::ScriptedMessageBoxes yes({win::kIdYes});
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.CreateSecureDirFile(&st), 1) << st.code;
    }
    EXPECT_EQ(RunVerifyPass(checks()), 1);
    EXPECT_TRUE(queued.empty());
}

TEST_F(VerifyPassTest, AnUnreadableListFailsAndLeavesTheFlagsClear) {
    listedFolder("Mine");
    writeFile(listedFolder("Other") / "plain.txt", "plain");
    // Overwrites every file in the product directory, so the test need not know which one holds
    // the list. Other has a plain file that a working list would have queued, so the empty queue
    // comes from the failure.
    for (const auto& e : fs::directory_iterator(root_.dir() / "product"))
        if (e.is_regular_file()) writeFile(e.path(), "not a folder list at all, just some bytes");
    EXPECT_EQ(RunVerifyPass(checks()), 2);
    EXPECT_TRUE(queued.empty());
    // The failing way out must clear the flags too: with verifyRunning left up, agentStatus()
    // would go on reporting a check.
    EXPECT_FALSE(agentFlags().verifyRunning);
    EXPECT_EQ(agentFlags().busy, 0);
}

TEST_F(VerifyPassTest, AStopEndsThePassWithinOneFile) {
    const fs::path first = listedFolder("First");
    const fs::path second = listedFolder("Second");
    // Files in both folders, so that a stop which ended only the current folder would show as a
    // second look.
    for (int i = 0; i < 5; ++i) {
        writeFile(first / ("f" + std::to_string(i)), "plain");
        writeFile(second / ("s" + std::to_string(i)), "plain");
    }
    stopAfterFirstLook = true;
    // A stopped pass also returns 1; scanAborted is what tells it from a complete one.
    EXPECT_EQ(RunVerifyPass(checks()), 1);
    EXPECT_EQ(looked, 1);
    // The file being looked at when the stop came may or may not be queued; both are accepted.
    EXPECT_LE(queued.size(), 1u);
    EXPECT_TRUE(agentFlags().scanAborted);
    EXPECT_FALSE(agentFlags().verifyRunning);

    // The next pass after the stop is lifted runs whole and clears the flag.
    agentFlags().stopRequested = false;
    stopAfterFirstLook = false;
    // The stopped pass may have left one path here, and the 10 expected below are the five files
    // of each folder from the new pass alone.
    queued.clear();
    EXPECT_EQ(RunVerifyPass(checks()), 1);
    EXPECT_EQ(queued.size(), 10u);
    EXPECT_FALSE(agentFlags().scanAborted);
}

TEST_F(VerifyPassTest, ASecondPassWhileOneRunsReturnsAtOnce) {
    writeFile(listedFolder("Mine") / "plain.txt", "plain");
    // Set by hand to stand for a pass on another thread. The second call returns 1 like a finished
    // pass, so the empty queue is the proof that it did nothing, and busy at 0 that it left the
    // count balanced.
    agentFlags().passRunning = true;
    EXPECT_EQ(RunVerifyPass(checks()), 1);
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(agentFlags().busy, 0);
}

TEST_F(VerifyPassTest, AFolderWhoseRuleChangedIsPutUnderItsRuleInstead) {
    const fs::path mine = listedFolder("Mine");
    writeFile(mine / "plain.txt", "to be encrypted by the folder pass");
    {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.LabelChanged(mine.c_str(), &st), 1) << st.code;
    }
    // The pass has no user to press buttons, so OK is scripted for the message boxes.
    osv::testing::ScriptedMessageBoxes answers({win::kIdOk, win::kIdOk, win::kIdOk, win::kIdOk});
    EXPECT_EQ(RunVerifyPass(checks()), 1);
    // The queue hook here encrypts nothing, so an empty queue with a protected file on disk shows
    // that the folder was handled by the pass itself.
    EXPECT_TRUE(queued.empty());
    EXPECT_TRUE(isProtected(readAll(mine / "plain.txt")));
}

// The daemon thread's call and a pass never run at once. The loop below is
// the daemon thread's: set the call flag, then call only while nobody is busy.
TEST_F(VerifyPassTest, NeverOverlapsTheDaemonCall) {
    const fs::path mine = listedFolder("Mine");
    for (int i = 0; i < 20; ++i) writeFile(mine / ("f" + std::to_string(i)), "plain");
    std::atomic<bool> inCall{false}, done{false};
    std::atomic<int> calls{0}, overlaps{0};
    std::thread daemon([&] {
        auto& flags = agentFlags();
        while (!done) {
            // The flag goes up before busy is read. The other way round, a pass could begin
            // between the two steps, unseen by this thread and without seeing it, and both would
            // go on.
            flags.daemonCall = true;
            if (flags.busy == 0) {
                inCall = true;
                ++calls;
                // Holds the call open long enough for an overlapping look to notice inCall.
                std::this_thread::sleep_for(200us);
                inCall = false;
            }
            // Lowered even when the call was skipped; the yield then lets a pass get in between
            // two turns.
            flags.daemonCall = false;
            std::this_thread::yield();
        }
    });
    FileChecks c = checks();
    // A copy, because c.isProtected is replaced next and would otherwise end up calling itself.
    const auto isProtected = c.isProtected;
    c.isProtected = [&](const std::string& p) {
        if (inCall) ++overlaps;
        return isProtected(p);
    };
    // Each pass starts while the daemon thread is calling away.
    auto callsMade = [&](int atLeast) {
        // If busy stayed raised the daemon thread would never call, so the wait gives up after ten
        // seconds instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (calls < atLeast && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return calls >= atLeast;
    };
    for (int pass = 0; pass < 10; ++pass) {
        // Asks for one call more than made so far: at 7 it waits for the 8th. That also shows the
        // previous pass released busy. The failure breaks out rather than returning, since
        // destroying the unjoined thread would end the process.
        if (!callsMade(calls + 1)) {
            ADD_FAILURE() << "the daemon thread made no call";
            break;
        }
        EXPECT_EQ(RunVerifyPass(c), 1);
    }
    done = true;
    daemon.join();
    EXPECT_EQ(overlaps, 0);
}

// The uninstall and the end-of-session query wait while the agent is
// checking; a running pass must see their stop, give up within a file and
// let them go on, well before it would have ended by itself.
TEST_F(VerifyPassTest, TheUninstallAndTheShutdownQueryStopARunningPass) {
    // A whole pass takes at least 40 x 25 ms, one second, which the bounds at the end are measured
    // against.
    constexpr int kFiles = 40;
    constexpr auto kPerFile = 25ms;
    const fs::path folder = listedFolder("Many");
    for (int i = 0; i < kFiles; ++i) writeFile(folder / ("f" + std::to_string(i)), "plain");

    for (const bool uninstall : {true, false}) {
        SCOPED_TRACE(uninstall ? "uninstall" : "shutdown query");
        // Both rounds share the flags, so whatever the uninstall left raised is lowered before the
        // second pass starts.
        korvid::testing::resetAgentFlags();
        agentFlags().shutDown = false;
        std::atomic<int> seen{0};
        FileChecks slow;
        slow.onNeverEncryptList = [](const std::string&) { return false; };
        slow.driverStatus = [](const std::string&) { return 0u; };
        // Answering protected leaves nothing to queue, so the pass only spends time and counts its
        // looks.
        slow.isProtected = [&](const std::string&) {
            ++seen;
            std::this_thread::sleep_for(kPerFile);
            return true;
        };
        slow.queue = [](const std::string&) {};
        // The pass needs its own thread because the calls under test wait on this one. They start
        // only after the first look, so that the pass is really under way.
        std::thread pass([&] { RunVerifyPass(slow); });
        while (seen == 0) std::this_thread::sleep_for(1ms);

        int waits = 0;
        std::vector<std::string> calls;
        korvid::ShutdownQueryCalls q;
        // Uses the real agentStatus() on the live flag: checking while the pass runs, 0 once it is
        // over. The wait can therefore end only when the pass does.
        q.agentStatus = [] {
            return korvid::agentStatus(agentFlags().verifyRunning, [](std::uint32_t* status) {
                *status = 0;  // the driver has nothing exposed
                return true;
            });
        };
        q.askUser = [&] {
            calls.push_back("ask");
            return korvid::kDialogNo;
        };
        q.forceEncryptAll = [&] { calls.push_back("encrypt"); };
        // Sleeps 10 ms in place of a second, so the test counts turns of the wait and stays quick.
        q.waitOneSecond = [&] {
            ++waits;
            std::this_thread::sleep_for(10ms);
        };
        q.shutdownAgent = [&] { calls.push_back("shutdown"); };
        q.errorBox = [&](std::uint32_t id) { calls.push_back("box " + std::to_string(id)); };
        if (uninstall)
            korvid::UninstallAgent(q);
        else
            EXPECT_EQ(korvid::QueryAgentShutdown(q, false), 2);
        // Joined before the checks, so the flags and the count are final when read.
        pass.join();

        EXPECT_EQ(calls, std::vector<std::string>{"shutdown"}) << "secured: nobody asked";
        EXPECT_TRUE(agentFlags().scanAborted);
        EXPECT_FALSE(agentFlags().verifyRunning);
        // Half of the files is a loose bound for slow machines, yet a pass that ran to its end
        // would have seen all 40. Likewise, waiting out the full second would take about 100 waits
        // of 10 ms, far above 20.
        EXPECT_LT(seen, kFiles / 2) << "the pass gave up within a file";
        EXPECT_LT(waits, kFiles / 2);
    }
    agentFlags().shutDown = false;
}

}  // namespace
}  // namespace osv::kvx::testing
