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

#include "agent/crash_recovery_entries.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/service_process.h"
#include "platform/win/attributes.h"
#include "platform/win/messages.h"
#include "platform/win/registry.h"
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

constexpr std::uint32_t kLockAllCommand = 13139;

class VerifyKillTest : public LabelTest {
  protected:
    void SetUp() override {
        LabelTest::SetUp();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ws().storeConfig();
        const fs::path product = root_.dir() / "product";
        fs::create_directories(product);
        win::Registry::create(win::RegRoot::LocalMachine, kProductKey)
            .writeString("Directory", product.string());
        fs::create_directory(folder);
        CKVXLABEL rule;
        rule.New(kernel());
        const std::vector<std::uint8_t> image = rule.WriteToBuffer(kernel());
        const std::string rulePath = ruleFilePath(folder.string());
        std::ofstream(rulePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        win::setReadOnly(rulePath, true);
        {
            osv::testing::ScriptedMessageBoxes yes({win::kIdYes});
            CKVXSecureDirectoryList list;
            tdKVXVALIDATE st{};
            ASSERT_EQ(list.Add(folder.c_str(), 0, 0, &st), 1) << st.code;
        }
        // 0 bytes to 4 MiB; all but the empty one protected to begin with.
        const std::size_t sizes[] = {0, 1, 4095, 65536, 1 << 20, 4 << 20};
        unsigned seed = 1;
        for (std::size_t size : sizes) {
            const fs::path p = folder / ("file-" + std::to_string(size) + ".doc");
            plain[p] = pattern(size, seed++);
            writeFile(p, plain[p]);
            if (size > 0) seal(p);
        }
        service = std::make_unique<ServiceProcess>();
        ASSERT_EQ(ctl({"bootlock", "ALICE"}, "Pass-ALICE1\n").status, 0);
    }

    void seal(const fs::path& p) {
        tdKVXFILE label{};
        tdKVXVALIDATE st{};
        ASSERT_EQ(KVXLabelConstructor(&label, &st), 1);
        ASSERT_EQ(KVXLabelNew(&label, &st), 1);
        CKVXSecureFile sealer;
        ASSERT_EQ(sealer.Encrypt(p.c_str(), &label, nullptr, nullptr, &st), 1) << st.code;
        KVXLabelDestructor(&label, &st);
    }

    std::unique_ptr<ChildProcess> startAgent() {
        auto agent = std::make_unique<ChildProcess>(std::vector<std::string>{OSV_KORVID});
        const std::string mark = "agent: pid " + std::to_string(agent->pid());
        EXPECT_TRUE(eventually([&] { return ctl({"status"}).output.find(mark) != std::string::npos; }, 30s));
        return agent;
    }

    static void lockAll() {
        if (win::Hwnd window = win::findWindow("KORVID"))
            win::postMessage(window, win::kWmCommand, kLockAllCommand, 0);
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
        const fs::path copy = root_.dir() / "check.doc";
        fs::copy_file(p, copy, fs::copy_options::overwrite_existing);
        CKVXSecureFile file;
        tdKVXVALIDATE st{};
        if (file.Decrypt(copy.c_str(), nullptr, nullptr, &st) != 1)
            return ::testing::AssertionFailure() << p << " does not decrypt: " << st.code;
        if (readAll(copy) != plain[p])
            return ::testing::AssertionFailure() << p << " decrypts to other bytes";
        return ::testing::AssertionSuccess();
    }

    fs::path folder = root_.dir() / "Secret";
    std::map<fs::path, std::string> plain;
    std::unique_ptr<ServiceProcess> service;
};

// Programs at work: opens (waiting for the verdict), closes of what they
// opened, and lock-alls, in random order.
class Programs {
  public:
    Programs(std::vector<fs::path> files, unsigned seed) : files_(std::move(files)), gen_(seed) {}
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
                        win::postMessage(window, win::kWmCommand, kLockAllCommand, 0);
                    break;
            }
        }
    }

    std::vector<fs::path> files_;
    std::mt19937 gen_;
    std::atomic<bool> running_{false};
    std::multiset<fs::path> open_;  // one for each open not yet closed
    std::thread thread_;
};

TEST_F(VerifyKillTest, EveryFileIsWholeAndEveryEntryGoneAfterAKill) {
    const osv::testing::KillLoop loop = osv::testing::killLoopSettings(20);
    std::mt19937 gen(loop.seed);
    std::vector<fs::path> files;
    for (const auto& [p, bytes] : plain) files.push_back(p);

    int killsWithEntries = 0;  // kills that left files to recover
    std::unique_ptr<ChildProcess> agent = startAgent();
    for (int run = 0; run < loop.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", OSV_KILL_SEED=" + std::to_string(loop.seed));
        Programs programs(files, static_cast<unsigned>(gen()));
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
            service = std::make_unique<ServiceProcess>();
            ASSERT_EQ(ctl({"bootlock", "ALICE"}, "Pass-ALICE1\n").status, 0);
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
        // Nobody holds a file now: each one with content is protected again.
        for (const fs::path& p : files) {
            ASSERT_TRUE(whole(p));
            if (!plain[p].empty()) {
                EXPECT_TRUE(isProtected(readAll(p))) << p << (machineDown ? " (machine down)" : "");
            }
        }
    }
    std::printf("%d of %d kills left files to recover\n", killsWithEntries, loop.runs);
    agent->kill(SIGTERM);
    EXPECT_EQ(agent->wait(40s), std::optional<int>(0));
}

}  // namespace
}  // namespace osv::kvx::testing
