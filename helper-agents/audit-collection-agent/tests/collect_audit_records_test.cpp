/*
 * Checks the record conversion, the choice of database path and whole runs of CollectAuditRecords
 * against a fake kept in memory. The fake serves the log from a vector, refuses the steps named in
 * `fails` and notes opens and closes by name in `calls`. Each run case arranges a fresh fake,
 * makes one run and then compares the codes written, the purge, the report and the balance of
 * opens and closes. The conversion tests come first because the run tests read codes back at an
 * offset those establish.
 */
#include "helper-agents/audit-collection-agent/collect_audit_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "helper-agents/audit-collection-agent/audit_db_conversion.h"
#include "platform/win/byte_order.h"

using namespace osv::helpers;
using osv::enterprise::ThvSettings;

namespace {

// Builds a valid log record with a fixed user, date and time. Texts longer than their field are
// cut to it, and a text that fills the field leaves no closing zero, which the 128-byte case below
// relies on.
HV_AUDITINFO record(std::uint8_t code, const std::string& line1 = "one", const std::string& line2 = "two") {
    HV_AUDITINFO r{};
    std::strncpy(r.user, "ALICE", sizeof r.user);
    r.code = code;
    r.success = 1;
    r.date = DATE_REC{12, 18, 126};
    r.time = TIME_REC{2, 30, 59};
    std::memcpy(r.data1, line1.data(), std::min(line1.size(), sizeof r.data1));
    std::memcpy(r.data2, line2.data(), std::min(line2.size(), sizeof r.data2));
    r.valid = 1;
    return r;
}

}  // namespace

// The date changes its order on the way: 12, 18, 126 in the log record comes out as 126, 12, 18 at
// offsets 109 to 111, while the time 2, 30, 59 keeps its order.
TEST(AuditDbConversion, FieldsComeFromTheLogRecord) {
    HV_AUDITINFO info = record(17, std::string(80, 'a'), "b");
    std::memset(info.user, 'U', sizeof info.user);  // a full field without its zero
    info.success = 0;
    std::array<std::uint8_t, 300> out;
    out.fill(0xEE);
    AuditInfoToDbRecord(out.data(), info);
    struct Case {
        std::size_t offset;
        std::size_t width;
        std::uint8_t value;
    };
    // The ranges join without a gap from byte 0 to 299. None of them expects 0xEE, so a byte the
    // conversion leaves untouched fails the test.
    const Case cases[] = {
        {0, 50, 'U'},   {50, 51, 0},  {101, 1, 17},  {102, 3, 0},  {105, 4, 0},  {109, 1, 126},
        {110, 1, 12},   {111, 1, 18}, {112, 1, 2},   {113, 1, 30}, {114, 1, 59}, {115, 2, 0},
        {117, 80, 'a'}, {197, 1, 0},  {198, 1, 'b'}, {199, 80, 0}, {279, 21, 0},
    };
    for (const auto& c : cases) {
        for (std::size_t i = c.offset; i < c.offset + c.width; ++i)
            EXPECT_EQ(out[i], c.value) << "byte " << i;
    }
}

TEST(AuditDbConversion, WhichRecordsAreCopied) {
    struct Case {
        HV_AUDITINFO info;
        bool withPrograms;
        bool withoutPrograms;
    };
    // Codes 6 and 38 follow the programs flag; 58, 81 and 120 are refused with either setting.
    // Code 17 is copied with lines of 80 bytes and refused when either line has 81.
    const Case cases[] = {
        {record(0), true, true},
        {record(17), true, true},
        {record(6), true, false},
        {record(38), true, false},
        {record(58), false, false},
        {record(80), true, true},
        {record(81), false, false},
        {record(120), false, false},
        {record(17, std::string(80, 'x')), true, true},
        {record(17, std::string(81, 'x')), false, false},
        {record(17, "x", std::string(80, 'y')), true, true},
        {record(17, "x", std::string(81, 'y')), false, false},
        {record(17, "x", std::string(128, 'y')), false, false},  // no zero in the field at all
        {record(17, std::string(40, '\xC3') + std::string(1, '\xA9')), true, true},  // 41 bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCopied(c.info, true), c.withPrograms) << int(c.info.code);
        EXPECT_EQ(isCopied(c.info, false), c.withoutPrograms) << int(c.info.code);
    }
}

// A command line wins unchanged over the directory, and a directory gives the same path with or
// without its closing slash.
TEST(AuditDbConversion, PathFromCommandLineOrDirectory) {
    EXPECT_EQ(auditDbPath("/x/MY.AUD", "/srv/ent"), "/x/MY.AUD");
    EXPECT_EQ(auditDbPath("", "/srv/ent"), "/srv/ent/OSTRIVAL.AUD");
    EXPECT_EQ(auditDbPath("", "/srv/ent/"), "/srv/ent/OSTRIVAL.AUD");
    EXPECT_EQ(auditDbPath("", ""), "");
    // 300 characters do not fit the 260-byte path buffer, so the result is empty instead of a cut
    // path.
    EXPECT_EQ(auditDbPath("", std::string(300, 'd')), "");
}

namespace {

// Plays every outside part, records what was called, and checks that each
// thing opened is closed.
class FakeSeams : public CollectionSeams {
  public:
    // Served in order by readRecord. A purge does not empty it; only `purged` tells that one
    // succeeded.
    std::vector<HV_AUDITINFO> log;
    std::vector<HV_AUDITINFO> arrivingDuringTheRun;  // appended once the log was read to its end and closed
    std::optional<ThvSettings> thv;                  // none: no THV.CFG
    std::string directory = "/srv/ent";
    // Only the presence of a name counts: step() does not look at the bool.
    std::map<std::string, bool> fails;  // step name -> fails
    int failWriteAt = 0;                // 1-based; 0: never
    // Holds successful steps and the calls that return nothing. A refused open leaves no entry, so
    // it needs no matching close in expectBalanced.
    std::vector<std::string> calls;
    std::vector<std::array<std::uint8_t, 300>> written;
    std::string dbPath, thvDirectory;
    bool purged = false;

    void flushAuditBuffer() override { calls.push_back("flush"); }
    bool openMutex() override { return step("openMutex"); }
    bool waitMutex(std::chrono::milliseconds t) override {
        EXPECT_EQ(t, std::chrono::milliseconds(100000));
        return step("waitMutex");
    }
    void releaseMutex() override { calls.push_back("releaseMutex"); }
    void closeMutex() override { calls.push_back("closeMutex"); }
    std::string logPath() override { return "/root/OSTRIVAL.LOG"; }
    bool openLog(const std::string&) override {
        // Every open starts again at the first record, which is why the run must skip what it has
        // already read after reopening the log.
        position_ = 0;
        return step("openLog");
    }
    bool readRecord(HV_AUDITINFO& r) override {
        if (position_ >= log.size()) return false;
        r = log[position_++];
        return true;
    }
    void closeLog() override {
        calls.push_back("closeLog");
        // Records arrive only after a full read, and only once. Were the list not cleared, the log
        // would grow at every close and the run, which repeats until a pass finds nothing new,
        // would not end.
        if (position_ == log.size() && !arrivingDuringTheRun.empty()) {
            log.insert(log.end(), arrivingDuringTheRun.begin(), arrivingDuringTheRun.end());
            arrivingDuringTheRun.clear();
        }
    }
    bool purgeLog() override {
        purged = step("purgeLog");
        // The purge must run with the mutex still held.
        EXPECT_EQ(count("releaseMutex"), 0);
        return purged;
    }
    bool kernelInit() override { return step("kernelInit"); }
    void kernelTerm() override { calls.push_back("kernelTerm"); }
    std::string auditDbDirectory() override { return directory; }
    void reportPrimary() override { calls.push_back("reportPrimary"); }
    ThvSettings readThvConfig(const std::string& dir) override {
        thvDirectory = dir;
        // With no value set, the default settings apply; the first run case expects them to
        // collect and to copy programs.
        return thv.value_or(ThvSettings{});
    }
    bool openAuditDb(const std::string& path) override {
        dbPath = path;
        return step("openAuditDb");
    }
    bool writeAuditRecord(const std::uint8_t* r) override {
        // A refused record is not stored, so the count stays put: with failWriteAt 3, two records
        // are held and every further write is refused.
        if (failWriteAt && int(written.size()) + 1 == failWriteAt) return false;
        std::array<std::uint8_t, 300> copy;
        // The bytes are copied because the run builds each record in a local buffer that is gone
        // after the write. The pointer must lead to at least 300 bytes.
        std::memcpy(copy.data(), r, copy.size());
        written.push_back(copy);
        return true;
    }
    void closeAuditDb() override { calls.push_back("closeAuditDb"); }

    int count(const std::string& name) const { return int(std::count(calls.begin(), calls.end(), name)); }

    // Every open that succeeded was closed once; nothing else was closed.
    void expectBalanced() const {
        const std::pair<const char*, const char*> pairs[] = {{"openMutex", "closeMutex"},
                                                             {"waitMutex", "releaseMutex"},
                                                             {"openLog", "closeLog"},
                                                             {"kernelInit", "kernelTerm"},
                                                             {"openAuditDb", "closeAuditDb"}};
        // Compares counts, not order: a run that opens the log three times must close it three
        // times. The order of purge and release is checked by the run test itself.
        for (const auto& [open, close] : pairs) EXPECT_EQ(count(open), count(close)) << open;
    }

  private:
    // Plays a step that can fail, and notes it only when it succeeds.
    bool step(const std::string& name) {
        const bool ok = !fails.count(name);
        if (ok) calls.push_back(name);
        return ok;
    }
    std::size_t position_ = 0;
};

std::vector<int> writtenCodes(const FakeSeams& f) {
    std::vector<int> out;
    // The code is read as four bytes from offset 101, low byte first: 17 is stored as 17, 0, 0, 0.
    for (const auto& r : f.written) out.push_back(static_cast<int>(osv::win::loadU32(r.data() + 101)));
    return out;
}

}  // namespace

TEST(CollectAuditRecords, CopiesPurgesAndReportsOrKeepsTheLog) {
    struct Case {
        const char* what;
        std::function<void(FakeSeams&)> arrange;
        std::string commandLine;
        bool result;
        std::vector<int> written;
    };
    // Seven records, of which four pass with programs included: 17, 6, 38 and 80. Left out are 58,
    // 81 and the code 3 record, whose first line is 81 bytes long.
    const auto standardLog = [](FakeSeams& f) {
        f.log = {record(17), record(58), record(6), record(38), record(81), record(3, std::string(81, 'x')),
                 record(80)};
    };
    const Case cases[] = {
        {"no THV.CFG: everything but 58 and above 80", standardLog, "", true, {17, 6, 38, 80}},
        {"programs excluded",
         [&](FakeSeams& f) {
             standardLog(f);
             // Collection is on and programs are off, so 6 and 38 drop out as well.
             f.thv = ThvSettings{true, false};
         },
         "",
         true,
         {17, 80}},
        {"collection off",
         [&](FakeSeams& f) {
             standardLog(f);
             f.thv = ThvSettings{false, true};
         },
         "",
         false,
         {}},
        {"the audit database does not open",
         [&](FakeSeams& f) {
             standardLog(f);
             f.fails["openAuditDb"] = true;
         },
         "",
         false,
         {}},
        {"a write fails at the third record",
         [&](FakeSeams& f) {
             standardLog(f);
             // Counts writes, not log records: 17 and 6 are written, 58 is passed over between
             // them, and the refused third write is 38, the fourth record in the log.
             f.failWriteAt = 3;
         },
         "",
         false,
         {17, 6}},
        {"no directory and no command line",
         [&](FakeSeams& f) {
             standardLog(f);
             // With neither source for a path, the run stops before it reads the settings or opens
             // a database.
             f.directory.clear();
         },
         "",
         false,
         {}},
        {"the mutex is not obtained",
         [&](FakeSeams& f) {
             standardLog(f);
             // The mutex was opened but not obtained, so it must be closed and not released.
             f.fails["waitMutex"] = true;
         },
         "",
         false,
         {}},
        {"no mutex at all",
         [&](FakeSeams& f) {
             standardLog(f);
             f.fails["openMutex"] = true;
         },
         "",
         false,
         {}},
        {"the log does not open",
         [&](FakeSeams& f) {
             standardLog(f);
             f.fails["openLog"] = true;
         },
         "",
         false,
         {}},
        {"the library does not start",
         [&](FakeSeams& f) {
             standardLog(f);
             f.fails["kernelInit"] = true;
         },
         "",
         false,
         {}},
        {"the purge fails",
         [&](FakeSeams& f) {
             standardLog(f);
             // The purge comes after the copying, so all four codes are in the database although
             // the run reports failure.
             f.fails["purgeLog"] = true;
         },
         "",
         false,
         {17, 6, 38, 80}},
        {"records this process added during the run are copied before the purge",
         [&](FakeSeams& f) {
             standardLog(f);
             // The first pass reads 7 records and the close adds 3. The second pass skips 7 and
             // copies 21 and 22 but not 58; the third skips 10, finds nothing new and purges.
             f.arrivingDuringTheRun = {record(21), record(58), record(22)};
         },
         "",
         true,
         {17, 6, 38, 80, 21, 22}},
        {"an empty log", [](FakeSeams&) {}, "", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSeams f;
        c.arrange(f);
        std::string why;
        EXPECT_EQ(CollectAuditRecords(f, c.commandLine, &why), c.result);
        // A run that stops early says why; one that ends says nothing.
        EXPECT_EQ(why.empty(), c.result) << why;
        EXPECT_EQ(writtenCodes(f), c.written);
        // The purge succeeds exactly in the runs that return true, so each early stop leaves the
        // log alone.
        EXPECT_EQ(f.purged, c.result);
        EXPECT_EQ(f.count("reportPrimary"), c.result ? 1 : 0);
        f.expectBalanced();
        if (c.result) {
            // The purge comes before the mutex is let go.
            const auto purge = std::find(f.calls.begin(), f.calls.end(), "purgeLog");
            const auto release = std::find(f.calls.begin(), f.calls.end(), "releaseMutex");
            EXPECT_LT(purge, release);
        }
    }
}

TEST(CollectAuditRecords, CommandLineNamesTheDatabaseButNotTheConfiguration) {
    struct Case {
        std::string commandLine;
        std::string directory;
        std::string dbPath;
    };
    // The first path contains a blank and must arrive whole. The last case has no directory at
    // all, yet the run succeeds because the command line names the database.
    const Case cases[] = {
        {"/tmp/other place/MY.AUD", "/srv/ent", "/tmp/other place/MY.AUD"},
        {"", "/srv/ent", "/srv/ent/OSTRIVAL.AUD"},
        {"/tmp/MY.AUD", "", "/tmp/MY.AUD"},
    };
    for (const auto& c : cases) {
        FakeSeams f;
        f.directory = c.directory;
        f.log = {record(17)};
        EXPECT_TRUE(CollectAuditRecords(f, c.commandLine));
        EXPECT_EQ(f.dbPath, c.dbPath);
        // THV.CFG is looked for only in the configured directory (an empty
        // one: no file, never the current folder).
        EXPECT_EQ(f.thvDirectory, c.directory);
    }
}
