// The store survives its writers being killed at any moment: it opens, it is
// whole, and every write a writer saw return is in it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/enterprise/backend.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;

namespace {

std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return result;
}

}  // namespace

TEST(EnterpriseKill, EveryAcknowledgedWriteSurvivesAKill) {
    osv::testing::TempRoot root;
    const std::string path = (root.dir() / "THVDUSER.DB").string();
    openBackend(path, OpenMode::Create)->createTables();
    std::mt19937 random(std::random_device{}());
    // Tens of runs here; a long loop belongs in a script.
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        osv::testing::ChildProcess child({OSV_WRITER_CHILD, path});
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        child.kill(SIGKILL);
        child.wait();
        std::set<std::string> acknowledged;
        std::istringstream lines(child.output());
        std::string word;
        int n;
        while (lines >> word >> n) acknowledged.insert("U" + std::to_string(n));

        ASSERT_EQ(integrity(path), "ok");
        auto db = openBackend(path, OpenMode::Existing);
        for (const auto& name : acknowledged) EXPECT_TRUE(db->findUser(name)) << name;
        std::set<std::string> audited;
        for (const auto& r : db->auditRows()) audited.insert(r.row.userName);
        for (const auto& name : acknowledged) EXPECT_TRUE(audited.count(name)) << name;
        // A write is whole or absent: a user without its audit row can only
        // be the one the kill interrupted, never an earlier one.
        int usersWithoutAudit = 0;
        for (const auto& u : db->users()) usersWithoutAudit += audited.count(u.name) ? 0 : 1;
        EXPECT_LE(usersWithoutAudit, 1);
        // The next run starts from an empty store again.
        db.reset();
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        openBackend(path, OpenMode::Create)->createTables();
    }
}
