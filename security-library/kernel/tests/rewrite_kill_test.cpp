// The whole-file rewrite across processes: a child rewrites all five
// databases over and over and is killed at random moments; meanwhile and
// afterwards this process, which keeps its files open all along, finds every
// user, and the files open afresh with every live record verifying.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/kill_loop.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;
using osv::testing::ChildProcess;

const std::string kChild = OSV_DATABASE_CHILD;
constexpr int kUsers = 24;

class RewriteKill : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (int i = 0; i < kUsers; ++i) {
            const std::string name = "U" + std::to_string(i);
            ws().addUser(name, 1 + i % 3, 4003, static_cast<std::size_t>(i * 97 % 1500));
            ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData(name, static_cast<std::size_t>(i * 13 % 400))),
                      1);
            ASSERT_EQ(
                ws().history().Put(historyBlock(name, 1, 40 + static_cast<std::uint32_t>(i * 31 % 900))), 1);
        }
        // Deleted slots give every rewrite something to compact.
        for (int i = 0; i < kUsers; i += 5) {
            const std::string name = "GONE" + std::to_string(i);
            ws().addUser(name, 1, 4003, 300);
            ASSERT_EQ(ws().users().DeleteByName(name), 1);
        }
    }

    // Every user, by name, in the user and mini databases, read with its
    // signature checked.
    int missingUsers(TestWorkstation& w, const std::string& when) {
        int missing = 0;
        for (int i = 0; i < kUsers; ++i) {
            const std::string name = "U" + std::to_string(i);
            SecureBytes data;
            tdKVXVALIDATE status{};
            if (!w.users().GetUserRecord(name, nullptr, data, &status, 1)) {
                ADD_FAILURE() << name << " user record, code " << status.code << " " << when;
                ++missing;
            }
            if (!w.mini().getMiniRecord(name, data, &status, 1)) {
                ADD_FAILURE() << name << " mini record, code " << status.code << " " << when;
                ++missing;
            }
        }
        return missing;
    }

    int verifyAll(CKVXDatabase& db) {
        int live = 0;
        for (int ok = db.FindFirst(); ok; ok = db.FindNext()) {
            tdKVXVALIDATE status{};
            EXPECT_EQ(db.VerifyRecord({db.RecordBuffer(), 8192}, 0, &status), 1)
                << db.ClassName() << " record " << live << ": code " << status.code;
            ++live;
        }
        return live;
    }

    int rounds_ = 0;  // rewrites the children finished

    void run(int runNumber, std::mt19937& rng) {
        const std::string when = "run " + std::to_string(runNumber);
        ChildProcess child({kChild, "rewrite-loop"});
        // At least one whole round first, so the kill lands inside the loop
        // rather than in the child's start.
        const int rounds = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < rounds; ++i) {
            const auto line = child.readLine(60s);
            if (!line) break;
            if (line->rfind("rewritten", 0) == 0) ++rounds_;
            // Another process reads across the rewrites.
            if (missingUsers(ws(), when + " while rewriting") > 0) break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        child.kill(SIGKILL);
        child.wait(30s);
        const std::string output = child.output();
        for (std::size_t at = output.find("rewritten"); at != std::string::npos;
             at = output.find("rewritten", at + 1))
            ++rounds_;
        EXPECT_EQ(output.find("error"), std::string::npos) << output;

        missingUsers(ws(), when + " after the kill");
        EXPECT_EQ(verifyAll(ws().users()), kUsers + 1) << when;
        EXPECT_EQ(verifyAll(ws().mini()), kUsers) << when;
        EXPECT_EQ(verifyAll(ws().history()), kUsers) << when;
        std::unique_ptr<TestWorkstation> fresh;
        ASSERT_NO_THROW(fresh = std::make_unique<TestWorkstation>(false)) << when;
        fresh->becomeUser("KVX_KERNEL");
        missingUsers(*fresh, when + " in a new process");
        EXPECT_EQ(verifyAll(fresh->users()), kUsers + 1) << when;
        fresh.reset();
        ws().makeCurrent();
    }
};

// Tens of runs here; bench/rewrite-kill-loop runs hundreds (OSV_KILL_RUNS).
TEST_F(RewriteKill, EveryUserSurvivesARewriterKilledAnywhere) {
    const auto [runs, seed] = osv::testing::killLoopSettings(20);
    SCOPED_TRACE("OSV_KILL_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int r = 0; r < runs && !HasFailure(); ++r) run(r, rng);
    // The kills fell among whole rounds: on average more than one a run.
    EXPECT_GT(rounds_, runs);
    std::printf("%d runs, %d rewrites finished before the kills\n", runs, rounds_);
}

}  // namespace
}  // namespace osv::kvx::testing
