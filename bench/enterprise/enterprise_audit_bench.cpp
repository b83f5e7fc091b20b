// enterprise-audit: <roots> machine roots with <records> audit events each run
// their collection (zelligan) at once into one SQLite audit database in a
// shared folder. The baseline inserts the same number of records in one
// transaction straight through the backend. Prints
//   enterprise-audit backend=sqlite roots=<n> records=<total> ours=<records/s>
//   baseline=<records/s> ratio=<ours/baseline> lost=<v> duplicates=<v>
// lost and duplicates must be 0 (no run is killed here).
//
// Usage: enterprise_audit_bench <roots> <records-per-root>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/enterprise/backend.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;
namespace fs = std::filesystem;

namespace {

std::string markerOf(const std::string& line) {
    const auto first = line.find('-');
    return line.substr(0, line.find('-', first + 1));
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <roots> <records-per-root>\n", argv[0]);
        return 2;
    }
    const int roots = std::atoi(argv[1]);
    const int records = std::atoi(argv[2]);
    osv::testing::TempRoot base;
    const fs::path shared = base.dir() / "enterprise";
    fs::create_directories(shared);
    const std::string db = (shared / "OSTRIVAL.AUD").string();
    openBackend(db, OpenMode::Create)->createTables();

    std::vector<fs::path> dirs;
    for (int i = 0; i < roots; ++i) {
        dirs.push_back(base.dir() / ("ws" + std::to_string(i)));
        fs::create_directories(dirs.back());
        ::setenv("OSTRIVAL_ROOT", dirs.back().c_str(), 1);
        if (osv::testing::run({OSV_INSTALL_CHILD, shared.string() + "/"}).status != 0) {
            std::fprintf(stderr, "installation of root %d failed\n", i);
            return 1;
        }
        if (osv::testing::run({OSV_TRELMARK_WRITER, std::to_string(i), std::to_string(records), "4"})
                .status != 0) {
            std::fprintf(stderr, "events of root %d were not written\n", i);
            return 1;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<osv::testing::ChildProcess>> runs;
    for (const auto& dir : dirs) {
        ::setenv("OSTRIVAL_ROOT", dir.c_str(), 1);
        runs.push_back(std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_ZELLIGAN}));
    }
    int failed = 0;
    for (auto& r : runs) failed += r->wait(std::chrono::minutes(30)) == 0 ? 0 : 1;
    const double ours = seconds(std::chrono::steady_clock::now() - start);
    ::setenv("OSTRIVAL_ROOT", base.dir().c_str(), 1);

    std::map<std::string, int> copies;
    for (const auto& r : openBackend(db, OpenMode::Existing)->auditRows()) {
        if (r.row.code == 12) ++copies[markerOf(r.row.line1)];
    }
    const long total = static_cast<long>(roots) * records;
    long lost = 0, duplicates = 0;
    for (int i = 0; i < roots; ++i) {
        for (int n = 0; n < records; ++n) {
            const auto it = copies.find("w" + std::to_string(i) + "-" + std::to_string(n));
            if (it == copies.end()) {
                ++lost;
            } else {
                duplicates += it->second - 1;
            }
        }
    }

    // The baseline: the same number of records, one transaction.
    const std::string baselineDb = (shared / "BASELINE.AUD").string();
    openBackend(baselineDb, OpenMode::Create)->createTables();
    AuditRow row;
    row.userName = "OWNER";
    row.code = 12;
    row.success = 1;
    row.yearByte = 126;
    row.line1 = "w0-0-pppp";
    const std::vector<AuditRow> rows(static_cast<std::size_t>(total), row);
    const auto baselineStart = std::chrono::steady_clock::now();
    openBackend(baselineDb, OpenMode::Existing)->appendAuditBatch(rows);
    const double baseline = seconds(std::chrono::steady_clock::now() - baselineStart);

    const double oursRate = total / ours;
    const double baselineRate = total / baseline;
    std::printf(
        "enterprise-audit backend=sqlite roots=%d records=%ld ours=%.0f baseline=%.0f ratio=%.4f lost=%ld "
        "duplicates=%ld\n",
        roots, total, oursRate, baselineRate, oursRate / baselineRate, lost, duplicates);
    if (failed) std::fprintf(stderr, "%d collection runs did not complete\n", failed);
    return lost == 0 && duplicates == 0 && failed == 0 ? 0 : 1;
}
