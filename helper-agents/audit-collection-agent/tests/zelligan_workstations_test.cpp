// Several workstations report into one enterprise audit database at once,
// while events keep arriving in each: every event ends up either in the
// database, once, or still in its own workstation's log, and every
// workstation's primary user is reported to the console's user database.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "audit-log-library/trelmark.h"
#include "platform/enterprise/backend.h"
#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/postgresql_backend.h"
#include "platform/enterprise/sqlite_backend.h"
#include "platform/enterprise/tests/support/postgres_server.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/text.h"

using namespace osv::enterprise;
namespace fs = std::filesystem;

namespace {

// Makes `dir` the machine root of this process and of the children it starts.
void useRoot(const fs::path& dir) {
    ::setenv("OSTRIVAL_ROOT", dir.c_str(), 1);
}

std::string markerOf(const std::string& line) {
    const auto first = line.find('-');
    return line.substr(0, line.find('-', first + 1));
}

// The store every workstation reports into: a SQLite file in the shared
// folder, or the same name on the test's server.
struct Store {
    const char* name;
    bool server;
};

class ZelliganWorkstations : public ::testing::TestWithParam<Store> {
  protected:
    void SetUp() override {
        if (GetParam().server) {
            std::string why;
            auto* server = osv::enterprise::testing::PostgresServer::get(&why);
            if (!server) GTEST_SKIP() << why;
            connection_ = server->newDatabase();
        }
    }
    std::unique_ptr<Backend> open(const std::string& path, OpenMode mode) const {
        return GetParam().server ? openPostgresBackend(connection_, path, mode)
                                 : openSqliteBackend(path, mode);
    }
    // The machine root's settings point at the store.
    void configureRoot() const {
        if (!GetParam().server) return;
        auto key = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, kEnterpriseKey);
        key.writeString("Backend", "PostgreSQL");
        key.writeString("Connection", connection_);
    }
    std::string connection_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Stores, ZelliganWorkstations,
                         ::testing::Values(Store{"SQLite", false}, Store{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ZelliganWorkstations, FourRootsReportIntoOneDatabaseAtOnce) {
    osv::testing::TempRoot base;
    const fs::path shared = base.dir() / "enterprise";
    fs::create_directories(shared);
    const std::string db = (shared / "OSTRIVAL.AUD").string();
    open(db, OpenMode::Create)->createTables();
    // The console's user database, where each workstation reports its
    // primary user.
    const std::string users = (shared / "THVDUSER.DB").string();
    open(users, OpenMode::Create)->createTables();

    constexpr int kRoots = 4;
    constexpr int kRunsPerRoot = 3;
    constexpr int kEvents = 150;
    const std::vector<std::string> primaries = {"ALDER", "BIRCH", "CEDAR", "HAZEL"};
    std::vector<fs::path> roots;
    for (int i = 0; i < kRoots; ++i) {
        roots.push_back(base.dir() / ("ws" + std::to_string(i)));
        fs::create_directories(roots.back());
        useRoot(roots.back());
        configureRoot();
        const auto installed =
            osv::testing::run({OSV_INSTALL_CHILD, shared.string() + "/", primaries[i], OSV_HVADB32, users});
        ASSERT_EQ(installed.status, 0) << "root " << i << ": " << installed.output;
        // The log holds events before the runs begin.
        ASSERT_EQ(osv::testing::run({OSV_TRELMARK_WRITER, std::to_string(200 + i), "20", "4"}).status, 0);
    }

    // Nobody was logged on to report a primary user yet.
    EXPECT_TRUE(open(users, OpenMode::Existing)->reports().empty());

    // In each root an agent keeps its primary user logged on; the
    // collection runs take that user over to report him.
    std::vector<std::unique_ptr<osv::testing::ChildProcess>> sessions;
    for (int i = 0; i < kRoots; ++i) {
        useRoot(roots[i]);
        sessions.push_back(
            std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD}));
        ASSERT_EQ(sessions.back()->ask("init").substr(0, 2), "1 ") << "root " << i;
        // The installer's password is for one use: the change completes the
        // first logon.
        const std::string logon = sessions.back()->ask("logon " + primaries[i] + " Install-1");
        ASSERT_EQ(logon, "0 27 2007") << "root " << i;
        const std::string changed = sessions.back()->ask("change Install-1 Primary-2x");
        ASSERT_EQ(changed.substr(0, 2), "1 ") << "root " << i << ": " << changed;
    }

    // Everything at once: in each root a writer adding events throughout and
    // three collection runs.
    std::vector<std::unique_ptr<osv::testing::ChildProcess>> writers, agents;
    for (int i = 0; i < kRoots; ++i) {
        useRoot(roots[i]);
        writers.push_back(std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{
            OSV_TRELMARK_WRITER, std::to_string(100 + i), std::to_string(kEvents), "4"}));
        for (int k = 0; k < kRunsPerRoot; ++k)
            agents.push_back(
                std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_ZELLIGAN}));
    }
    for (auto& w : writers) EXPECT_EQ(w->wait(std::chrono::seconds(120)), 0);
    // A run that finds no log (another run of its root has just purged it,
    // and no event has arrived since) has nothing to copy and ends early.
    int completed = 0;
    for (auto& a : agents) {
        const auto status = a->wait(std::chrono::seconds(200));
        ASSERT_TRUE(status == 0 || status == 1) << (status ? *status : -1);
        completed += *status == 0 ? 1 : 0;
    }
    EXPECT_GE(completed, kRoots);
    for (auto& session : sessions) session->send("quit");
    sessions.clear();

    std::set<std::string> reported;
    for (const auto& r : open(users, OpenMode::Existing)->reports())
        reported.insert(osv::win::toUpper(r.name));
    EXPECT_EQ(reported, std::set<std::string>(primaries.begin(), primaries.end()));

    std::map<std::string, int> inDatabase;
    for (const auto& r : open(db, OpenMode::Existing)->auditRows()) {
        if (r.row.code == 12) ++inDatabase[markerOf(r.row.line1)];
    }
    std::size_t total = 0;
    for (int i = 0; i < kRoots; ++i) {
        SCOPED_TRACE("root " + std::to_string(i));
        useRoot(roots[i]);
        std::set<std::string> inLog;
        char path[TRELMARK_PATH_SIZE] = {};
        ASSERT_TRUE(ReturnTrelmarkPath(path));
        CTrelmark log;
        if (log.OpenFile(path)) {
            HV_AUDITINFO r{};
            while (log.ReadAuditRecord(&r)) {
                if (r.code == 12) inLog.insert(markerOf(r.data1));
            }
            log.CloseFile();
        }
        // Every event a writer saw accepted: the first pass's and the
        // concurrent writer's.
        std::vector<std::string> markers;
        for (int n = 0; n < 20; ++n)
            markers.push_back("w" + std::to_string(200 + i) + "-" + std::to_string(n));
        std::istringstream acknowledged(writers[i]->output());
        int n = 0;
        int count = 0;
        while (acknowledged >> n) {
            ++count;
            markers.push_back("w" + std::to_string(100 + i) + "-" + std::to_string(n));
        }
        EXPECT_EQ(count, kEvents);
        for (const auto& marker : markers) {
            const int copies = inDatabase.count(marker) ? inDatabase[marker] : 0;
            const bool kept = inLog.count(marker) != 0;
            EXPECT_TRUE((copies == 1 && !kept) || (copies == 0 && kept))
                << marker << ": " << copies << " in the database, " << (kept ? "" : "not ") << "in the log";
        }
        total += markers.size();
    }
    useRoot(base.dir());
    std::printf("workstations (%s): %d roots, %zu events, %zu in the database, %d of %d runs completed\n",
                GetParam().name, kRoots, total, inDatabase.size(), completed, kRoots * kRunsPerRoot);
}
