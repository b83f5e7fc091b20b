// The lists from many threads and processes: lookups while the reload flag is set again
// and again (each lookup then frees and rebuilds the list under the others),
// builds and shutdowns in between; and creations of a missing file racing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_lists.h"
#include "security-library/protection/tests/support/never_list_fixture.h"

namespace {

using namespace osv::kvx::testing;

class NeverListThreads : public NeverListFixture {};

TEST_F(NeverListThreads, LookupsHoldWhileTheListIsReloaded) {
    osv::driver::testing::ServiceProcess service;
    writeNeverEnc(listOf({"/work/*.tmp"}));
    writeNeverDec(listOf({"viewer.exe"}));

    const std::vector<std::pair<std::string, bool>> questions{
        {"/work/setup.exe", true}, {"/work/letter.doc", false},  {"/work/a.tmp", true},
        {"/other/a.tmp", false},   {"/work/~FILES~1.ACL", true},
    };
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reloads{0};

    std::thread flagger([&] {
        while (!stop.load()) {
            if (SKSetReloadFlag() == 0) ++reloads;
        }
    });
    std::thread rebuilder([&] {
        while (!stop.load()) {
            KORVID_ShutdownNeverEncryptList();
            if (KORVID_BuildNeverEncryptList() != 1) ++wrong;
        }
    });
    std::vector<std::thread> lookers;
    for (int t = 0; t < 8; ++t) {
        lookers.emplace_back([&] {
            for (int round = 0; round < 40; ++round)
                for (const auto& [path, expected] : questions)
                    if (onList(path) != expected) ++wrong;
        });
    }
    for (auto& t : lookers) t.join();
    stop = true;
    flagger.join();
    rebuilder.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reloads.load(), 0);
    EXPECT_EQ(osv::driver::ControlClient().status().neverDecrypt, std::vector<std::string>{"viewer.exe"});
}

// Processes that find a list missing at once: one creates it, the others
// read that one; every reader finds a whole empty list.
TEST_F(NeverListThreads, ConcurrentCreationsLeaveOneWholeFile) {
    const std::string key(kDefaultListKey);
    const std::span<const std::uint8_t> keyBytes(reinterpret_cast<const std::uint8_t*>(key.data()),
                                                 key.size());
    for (int round = 0; round < 20; ++round) {
        const std::string path = (product / ("LIST" + std::to_string(round) + ".DAT")).string();
        std::atomic<int> created{0};
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                if (osv::kvx::createEmptyNeverListFile(path, keyBytes)) ++created;
                if (!osv::kvx::readNeverListFile(path, keyBytes).complete) ++bad;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(created.load(), 1) << path;
        EXPECT_EQ(bad.load(), 0) << path;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(product)) ++files;
    EXPECT_EQ(files, 20u);  // no temporary copies left behind
}

// A process killed while it creates missing lists leaves each list whole or
// absent, never cut short.
TEST_F(NeverListThreads, AKilledCreationLeavesWholeFilesOnly) {
    const std::string key(kDefaultListKey);
    const std::span<const std::uint8_t> keyBytes(reinterpret_cast<const std::uint8_t*>(key.data()),
                                                 key.size());
    std::mt19937 random(12345);
    for (int run = 0; run < 30; ++run) {
        const std::filesystem::path folder = product / ("run" + std::to_string(run));
        std::filesystem::create_directories(folder);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int k = 0;; ++k)
                osv::kvx::createEmptyNeverListFile((folder / ("LIST" + std::to_string(k) + ".DAT")).string(),
                                                   keyBytes);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.front() == '.') continue;  // a copy not yet linked in
            const osv::kvx::NeverListContents list =
                osv::kvx::readNeverListFile(entry.path().string(), keyBytes);
            EXPECT_TRUE(list.complete) << entry.path();
            EXPECT_TRUE(list.names.empty()) << entry.path();
        }
    }
}

}  // namespace
