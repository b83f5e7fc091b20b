// enterprise-audit: <roots> machine roots with <records> audit events each run
// their collection (zelligan) at once into one audit database: a SQLite file
// in a shared folder, or a throwaway PostgreSQL server's database. The
// baseline inserts the same number of records in one transaction straight
// through the backend. Prints
//   enterprise-audit backend=<b> roots=<n> records=<total> ours=<records/s>
//   baseline=<records/s> ratio=<ours/baseline> lost=<v> duplicates=<v>
// lost and duplicates must be 0 (no run is killed here). With postgresql and
// no server installed, it says so and prints nothing else.
//
// Usage: enterprise_audit_bench <sqlite|postgresql> <roots> <records-per-root>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/enterprise/backend.h"
#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/postgresql_backend.h"
#include "platform/enterprise/sqlite_backend.h"
#include "platform/enterprise/tests/support/postgres_server.h"
#include "platform/win/registry.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;
namespace fs = std::filesystem;

namespace {

// Times a group of collection processes writing into one shared audit database against a single
// bulk insert of as many rows. The machine roots are prepared one after another, then one
// collection per root is started without waiting in between, and afterwards the database is read
// back to see whether the expected events arrived once. Events are matched by a marker, the part
// of a row's text before its second dash: w0-0-pppp gives w0-0, and text without a second dash is
// used whole. OSTRIVAL_ROOT is process-wide and selects the root for the steps after it, so it
// must be set before they run.
std::string markerOf(const std::string& line) {
    const auto first = line.find('-');
    return line.substr(0, line.find('-', first + 1));
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// Returns 2 for wrong arguments, 1 when a root cannot be prepared or the final check fails, and 0
// for a complete result or a skipped PostgreSQL run.
int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "sqlite" && std::string(argv[1]) != "postgresql")) {
        std::fprintf(stderr, "usage: %s <sqlite|postgresql> <roots> <records-per-root>\n", argv[0]);
        return 2;
    }
    const std::string backend = argv[1];
    const bool server = backend == "postgresql";
    const int roots = std::atoi(argv[2]);
    const int records = std::atoi(argv[3]);
    std::string connection;
    if (server) {
        std::string why;
        auto* s = osv::enterprise::testing::PostgresServer::get(&why);
        if (!s) {
            std::printf("enterprise-audit backend=postgresql skipped: %s\n", why.c_str());
            return 0;
        }
        connection = s->newDatabase();
    }
    const auto open = [&](const std::string& path, OpenMode mode) {
        return server ? openPostgresBackend(connection, path, mode) : openSqliteBackend(path, mode);
    };
    osv::testing::TempRoot base;
    const fs::path shared = base.dir() / "enterprise";
    fs::create_directories(shared);
    const std::string db = (shared / "OSTRIVAL.AUD").string();
    open(db, OpenMode::Create)->createTables();

    std::vector<fs::path> dirs;
    for (int i = 0; i < roots; ++i) {
        dirs.push_back(base.dir() / ("ws" + std::to_string(i)));
        fs::create_directories(dirs.back());
        ::setenv("OSTRIVAL_ROOT", dirs.back().c_str(), 1);
        if (server) {
            // These values go into the root selected just above, and must be there before its
            // collection starts, since that process gets no backend on its command line.
            auto key = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, kEnterpriseKey);
            key.writeString("Backend", "PostgreSQL");
            key.writeString("Connection", connection);
        }
        if (osv::testing::run({OSV_INSTALL_CHILD, shared.string() + "/"}).status != 0) {
            std::fprintf(stderr, "installation of root %d failed\n", i);
            return 1;
        }
        // The root index and record count passed here are the same two numbers the check below
        // rebuilds its markers from, so both sides must keep the form w<root>-<n>.
        if (osv::testing::run({OSV_TRELMARK_WRITER, std::to_string(i), std::to_string(records), "4"})
                .status != 0) {
            std::fprintf(stderr, "events of root %d were not written\n", i);
            return 1;
        }
    }

    // The clock starts before the processes do, so their start-up counts as part of our time.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<osv::testing::ChildProcess>> runs;
    for (const auto& dir : dirs) {
        ::setenv("OSTRIVAL_ROOT", dir.c_str(), 1);
        runs.push_back(std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_ZELLIGAN}));
    }
    int failed = 0;
    // A run that ends with a nonzero status or gives no status within its 30 minutes counts as
    // failed. Waiting in order does not distort the time, because the clock is read after the last
    // one.
    for (auto& r : runs) failed += r->wait(std::chrono::minutes(30)) == 0 ? 0 : 1;
    const double ours = seconds(std::chrono::steady_clock::now() - start);
    ::setenv("OSTRIVAL_ROOT", base.dir().c_str(), 1);

    std::map<std::string, int> copies;
    for (const auto& r : open(db, OpenMode::Existing)->auditRows()) {
        if (r.row.code == 12) ++copies[markerOf(r.row.line1)];
    }
    // Widened before multiplying, so the product is computed as a long and not as an int.
    const long total = static_cast<long>(roots) * records;
    long lost = 0, duplicates = 0;
    for (int i = 0; i < roots; ++i) {
        for (int n = 0; n < records; ++n) {
            const auto it = copies.find("w" + std::to_string(i) + "-" + std::to_string(n));
            if (it == copies.end()) {
                ++lost;
            } else {
                // Copies beyond the first are duplicates: a marker found three times adds 2, one
                // found once adds 0.
                duplicates += it->second - 1;
            }
        }
    }

    // The baseline: the same number of records, one transaction.
    const std::string baselineDb = (shared / "BASELINE.AUD").string();
    open(baselineDb, OpenMode::Create)->createTables();
    AuditRow row;
    row.userName = "OWNER";
    row.code = 12;
    row.success = 1;
    row.yearByte = 126;
    row.line1 = "w0-0-pppp";
    const std::vector<AuditRow> rows(static_cast<std::size_t>(total), row);
    // Creating the tables and building the rows stay outside the measured time; opening the
    // backend and the batch insert are inside it.
    const auto baselineStart = std::chrono::steady_clock::now();
    open(baselineDb, OpenMode::Existing)->appendAuditBatch(rows);
    const double baseline = seconds(std::chrono::steady_clock::now() - baselineStart);

    // Both rates use the expected total, not the rows found. With 4 roots of 1000 records, 2 s for
    // ours and 0.5 s for the baseline give 2000/s, 8000/s and a ratio of 0.25.
    const double oursRate = total / ours;
    const double baselineRate = total / baseline;
    std::printf(
        "enterprise-audit backend=%s roots=%d records=%ld ours=%.0f baseline=%.0f ratio=%.4f lost=%ld "
        "duplicates=%ld\n",
        backend.c_str(), roots, total, oursRate, baselineRate, oursRate / baselineRate, lost, duplicates);
    if (failed) std::fprintf(stderr, "%d collection runs did not complete\n", failed);
    return lost == 0 && duplicates == 0 && failed == 0 ? 0 : 1;
}
