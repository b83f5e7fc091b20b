// ZELLIGAN on an installed machine root: events written by another process
// reach the enterprise audit database and leave the log.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "audit-log-library/trelmark.h"
#include "helper-agents/audit-collection-agent/tests/support/installed_root.h"
#include "platform/enterprise/backend.h"
#include "platform/enterprise/thv_config.h"
#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;
using osv::helpers::testing::installWorkstation;

namespace {

std::vector<HV_AUDITINFO> logRecords() {
    char path[TRELMARK_PATH_SIZE] = {};
    EXPECT_TRUE(ReturnTrelmarkPath(path));
    CTrelmark log;
    std::vector<HV_AUDITINFO> out;
    if (!log.OpenFile(path)) return out;
    HV_AUDITINFO r{};
    while (log.ReadAuditRecord(&r)) out.push_back(r);
    log.CloseFile();
    return out;
}

std::string logBytes() {
    char path[TRELMARK_PATH_SIZE] = {};
    ReturnTrelmarkPath(path);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ZelliganInstalled, KeepsTheLogWhenItMayNotCopy) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after the program
        bool collectOff;
        bool dbMissing;
    };
    const Case cases[] = {
        {"collection switched off in THV.CFG", {}, true, false},
        {"a command-line database that does not exist", {"/nonexistent/MY.AUD"}, false, false},
        {"no OSTRIVAL.AUD in the enterprise folder", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        osv::testing::TempRoot root;
        const std::filesystem::path enterprise = root.dir() / "enterprise";
        std::filesystem::create_directories(enterprise);
        installWorkstation(enterprise.string() + "/");
        const std::string db = (enterprise / "OSTRIVAL.AUD").string();
        if (!c.dbMissing) openBackend(db, OpenMode::Create)->createTables();
        if (c.collectOff) writeThvConfig(enterprise, false, true, kThvDefaultKey);
        ASSERT_EQ(osv::testing::run({OSV_TRELMARK_WRITER, "3", "4", "4"}).status, 0);
        const std::string before = logBytes();
        std::vector<std::string> argv{OSV_ZELLIGAN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(osv::testing::run(argv).status, 1);
        EXPECT_EQ(logBytes(), before);
        if (!c.dbMissing) {
            EXPECT_TRUE(openBackend(db, OpenMode::Existing)->auditRows().empty());
        }
        EXPECT_EQ(std::filesystem::exists(db), !c.dbMissing);
    }
}

TEST(ZelliganInstalled, CopiesTheLogIntoTheAuditDatabaseAndPurgesIt) {
    osv::testing::TempRoot root;
    const std::filesystem::path enterprise = root.dir() / "enterprise";
    std::filesystem::create_directories(enterprise);
    installWorkstation(enterprise.string() + "/");
    const std::string db = (enterprise / "OSTRIVAL.AUD").string();
    openBackend(db, OpenMode::Create)->createTables();

    const auto writer = osv::testing::run({OSV_TRELMARK_WRITER, "7", "5", "4"});
    ASSERT_EQ(writer.status, 0);
    std::size_t events = 0;
    for (const auto& r : logRecords()) events += r.code == 12 ? 1 : 0;
    ASSERT_EQ(events, 5u);

    const auto run = osv::testing::run({OSV_ZELLIGAN});
    EXPECT_EQ(run.status, 0);
    std::size_t copied = 0;
    for (const auto& r : openBackend(db, OpenMode::Existing)->auditRows()) {
        EXPECT_NE(r.row.code, 58);
        if (r.row.code == 12 && r.row.line1.rfind("w7-", 0) == 0) ++copied;
    }
    EXPECT_EQ(copied, 5u);
    // Purged: at most the "Current User" record the purge leaves when the log
    // named a logged-on user (these events name none).
    for (const auto& r : logRecords()) EXPECT_EQ(r.code, 58);
}

TEST(ZelliganKill, NothingIsLostWhenARunIsKilledAnywhere) {
    osv::testing::TempRoot root;
    const std::filesystem::path enterprise = root.dir() / "enterprise";
    std::filesystem::create_directories(enterprise);
    installWorkstation(enterprise.string() + "/");
    const std::string db = (enterprise / "OSTRIVAL.AUD").string();
    openBackend(db, OpenMode::Create)->createTables();
    std::mt19937 random(std::random_device{}());
    constexpr int kRuns = 20;  // tens here; hundreds belong in a script
    constexpr int kPerRun = 10;
    int written = 0;
    for (int run = 0; run < kRuns; ++run) {
        ASSERT_EQ(osv::testing::run({OSV_TRELMARK_WRITER, std::to_string(run), std::to_string(kPerRun), "4"})
                      .status,
                  0);
        written += kPerRun;
        osv::testing::ChildProcess agent({OSV_ZELLIGAN});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        agent.kill(SIGKILL);
        agent.wait();
    }
    // A run that is left to finish takes whatever the killed ones left. When
    // the last killed run had in fact finished, there is no log left to read
    // and this one ends early (1): what counts is where the events are.
    const int last = osv::testing::run({OSV_ZELLIGAN}).status;
    EXPECT_TRUE(last == 0 || last == 1) << last;
    std::map<std::string, int> copies;
    for (const auto& r : openBackend(db, OpenMode::Existing)->auditRows()) {
        if (r.row.code == 12)
            ++copies[r.row.line1.substr(0, r.row.line1.find('-', r.row.line1.find('-') + 1))];
    }
    for (const auto& r : logRecords()) EXPECT_NE(r.code, 12) << "left in the log";
    EXPECT_EQ(copies.size(), std::size_t(written)) << "every event reached the database";
    int duplicates = 0;
    for (const auto& [marker, n] : copies) duplicates += n - 1;
    // Records a killed run had written before it died are written again by
    // the next run: the only duplicates there may be.
    std::printf("zelligan kill: %d runs, %d events, %d duplicates\n", kRuns, written, duplicates);
}
