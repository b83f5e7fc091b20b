// The agent killed at a random moment while programs open and close
// protected files and everything is locked, then started again: after its
// start-up and a lock-all every file is its plaintext or a protected file
// that decrypts to it, no temporary is left, the "Verify" entries are gone
// and the driver reports every file secured.
//
// Tens of runs here; bench/verify-kill-loop runs hundreds (OSV_KILL_RUNS),
// and OSV_KILL_SEED repeats a run that failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_ids.h"
#include "agent/crash_recovery_entries.h"
#include "agent/tests/support/installed_agent_fixture.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/attributes.h"
#include "platform/win/messages.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/kill_loop.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/window.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_file.h"
#include "security-library/protection/tests/support/label_fixture.h"
#include "security-library/protection/tests/support/test_files.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using osv::driver::testing::ctl;
using osv::driver::testing::eventually;
using osv::driver::testing::ServiceProcess;
using osv::testing::ChildProcess;

class VerifyKillTest : public InstalledAgentTest {
  protected:
    void SetUp() override {
        InstalledAgentTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(protectFolder());
        // 0 bytes to 4 MiB; all but the empty one protected to begin with.
        const std::size_t sizes[] = {0, 1, 4095, 65536, 1 << 20, 4 << 20};
        unsigned seed = 1;
        for (std::size_t size : sizes) {
            const fs::path p = folder / ("file-" + std::to_string(size) + ".doc");
            plain[p] = pattern(size, seed++);
            writeFile(p, plain[p]);
            if (size > 0) seal(p);
        }
        startService();
    }

    // osvskd started, with the boot lock's logon that the agent takes up.
    void startService() {
        InstalledAgentTest::startService();
        ASSERT_EQ(ctl({"bootlock", "ALICE"}, "Pass-ALICE1\n").status, 0);
    }

    std::unique_ptr<ChildProcess> startAgent() {
        auto agent = spawnAgent();
        EXPECT_TRUE(statusShows({"agent: pid " + std::to_string(agent->pid())}, 30s));
        return agent;
    }

    static void lockAll() {
        if (win::Hwnd window = win::findWindow("KORVID"))
            win::postMessage(window, win::kWmCommand, korvid::cmd::kLockAll, 0);
    }

    static std::size_t verifyEntries() {
        auto key = win::Registry::open(win::RegRoot::LocalMachine, korvid::kVerifyKey);
        return key ? key->enumSubkeys().size() : 0;
    }

    // Names in the folder other than the files and the rule.
    std::vector<std::string> strayNames() {
        std::vector<std::string> out;
        for (const std::string& name : namesIn(folder)) {
            const fs::path p = folder / name;
            if (!plain.count(p) && p != fs::path(ruleFilePath(folder.string()))) out.push_back(name);
        }
        return out;
    }

    // The file is its plaintext, or protected and decrypting to it.
    ::testing::AssertionResult whole(const fs::path& p) {
        const std::string bytes = readAll(p);
        if (bytes == plain[p]) return ::testing::AssertionSuccess();
        if (!isProtected(bytes))
            return ::testing::AssertionFailure() << p << " is neither plaintext nor protected";
        std::string decrypted;
        if (::testing::AssertionResult r = decryptCopy(p, decrypted); !r) return r;
        if (decrypted != plain[p]) return ::testing::AssertionFailure() << p << " decrypts to other bytes";
        return ::testing::AssertionSuccess();
    }

    void killRuns(int runs);

    std::map<fs::path, std::string> plain;
};

// Programs at work: opens (waiting for the verdict), closes of what they
// opened, and lock-alls, in random order.
class Programs {
  public:
    // With `realPrograms` each open and its close is a `cat` of the file.
    Programs(std::vector<fs::path> files, unsigned seed, bool realPrograms = false)
        : files_(std::move(files)), gen_(seed), realPrograms_(realPrograms) {}
    ~Programs() { stop(); }

    void start() {
        running_ = true;
        thread_ = std::thread([this] { work(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Closes everything still open (after the agent is back).
    void closeAll() {
        for (const fs::path& p : open_) ctl({"close", p.string()});
        open_.clear();
    }

  private:
    void work() {
        while (running_) {
            const fs::path& p = files_[gen_() % files_.size()];
            if (realPrograms_ && gen_() % 8 != 7) {
                osv::testing::run({"/bin/cat", p.string()});
                continue;
            }
            switch (gen_() % 8) {
                case 0:
                case 1:
                case 2:
                case 3:
                    if (ctl({"open", p.string()}).status == 0) open_.insert(p);
                    break;
                case 4:
                case 5:
                case 6:
                    if (auto it = open_.find(p); it != open_.end()) {
                        open_.erase(it);
                        ctl({"close", p.string()});
                    }
                    break;
                default:
                    if (win::Hwnd window = win::findWindow("KORVID"))
                        win::postMessage(window, win::kWmCommand, korvid::cmd::kLockAll, 0);
                    break;
            }
        }
    }

    std::vector<fs::path> files_;
    std::mt19937 gen_;
    bool realPrograms_;
    std::atomic<bool> running_{false};
    std::multiset<fs::path> open_;  // one for each open not yet closed
    std::thread thread_;
};

// One kill run after another (tens here); `runs` is the default count.
void VerifyKillTest::killRuns(int runs) {
    const osv::testing::KillLoop loop = osv::testing::killLoopSettings(runs);
    std::mt19937 gen(loop.seed);
    std::vector<fs::path> files;
    for (const auto& [p, bytes] : plain) files.push_back(p);

    int killsWithEntries = 0;  // kills that left files to recover
    std::unique_ptr<ChildProcess> agent = startAgent();
    for (int run = 0; run < loop.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", OSV_KILL_SEED=" + std::to_string(loop.seed));
        Programs programs(files, static_cast<unsigned>(gen()), throughFanotify());
        programs.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + gen() % 2000));
        agent->kill(SIGKILL);
        agent->wait();
        if (verifyEntries() > 0) ++killsWithEntries;
        // Every third run the machine goes down with it: the driver forgets
        // which files are open or waiting, and only the agent's own record
        // says which files are in plaintext.
        const bool machineDown = run % 3 == 2;
        if (machineDown) {
            ::kill(service->pid(), SIGKILL);
            service->wait(20s);
            programs.stop();
            startService();
        }
        // The programs' waits end with the new agent's answers.
        agent = startAgent();
        programs.stop();
        programs.closeAll();
        lockAll();
        const bool settled = eventually(
            [&] {
                return ctl({"status"}).output.rfind("status: 0", 0) == 0 && verifyEntries() == 0 &&
                       strayNames().empty();
            },
            60s);
        ASSERT_TRUE(settled) << ctl({"status"}).output << "entries: " << verifyEntries()
                             << ", stray files: " << strayNames().size();
        if (throughFanotify()) {
            // This process's own reads would reach the agent too: look at
            // the files with the service down, then bring both back.
            agent->kill(SIGTERM);
            ASSERT_EQ(agent->wait(40s), std::optional<int>(0));
            ASSERT_EQ(service->terminate(), 0);
        }
        // Nobody holds a file now: each one with content is protected again.
        for (const fs::path& p : files) {
            ASSERT_TRUE(whole(p));
            if (!plain[p].empty()) {
                EXPECT_TRUE(isProtected(readAll(p))) << p << (machineDown ? " (machine down)" : "");
            }
        }
        if (throughFanotify()) {
            startService();
            agent = startAgent();
        }
    }
    std::printf("%d of %d kills left files to recover\n", killsWithEntries, loop.runs);
    agent->kill(SIGTERM);
    EXPECT_EQ(agent->wait(40s), std::optional<int>(0));
}

TEST_F(VerifyKillTest, EveryFileIsWholeAndEveryEntryGoneAfterAKill) {
    killRuns(20);
}

// The same with real programs whose opens reach the agent through fanotify;
// a few runs (osvskd must run as root).
class VerifyKillFanotifyTest : public ThroughFanotify<VerifyKillTest> {};

TEST_F(VerifyKillFanotifyTest, EveryFileIsWholeAndEveryEntryGoneAfterAKill) {
    killRuns(4);
}

}  // namespace
}  // namespace osv::kvx::testing
