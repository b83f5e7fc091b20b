/*
 * Checks audit records from their byte layout to the console's listing. The first tests encode and
 * decode records directly; the others load PEXDB32.DLL at run time, call its open, write and close
 * functions through pointers looked up by name, and read the rows back through openBackend or the
 * console. The fixture creates the audit database with its tables before each of those tests,
 * since opening one does not create it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/enterprise/audit_db_record.h"
#include "platform/enterprise/backend.h"
#include "platform/enterprise/console.h"
#include "platform/enterprise/pexdb32.h"
#include "platform/win/byte_order.h"
#include "platform/win/library.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;
namespace fs = std::filesystem;

namespace {

AuditRow sampleRow(int n = 0) {
    AuditRow r;
    r.userName = "ALICE";
    r.code = 17 + n % 60;
    r.success = 1;
    r.yearByte = 126;  // 2026
    r.month = 12;
    r.day = 18;
    r.hour = 2;
    r.minute = 30;
    r.second = 59;
    r.line1 = "first line " + std::to_string(n);
    r.line2 = "second line";
    return r;
}

}  // namespace

TEST(AuditDbRecord, FieldsLieWhereTheyBelong) {
    AuditRow r = sampleRow();
    // Four different bytes, so that a swapped order or a shifted offset shows.
    r.code = 0x01020304;
    r.success = 1;
    // These lengths fill their fields: 100 characters leave just the terminator at offset 100, and
    // 80 from offset 117 leave just the one at 197.
    r.userName = std::string(100, 'U');
    r.line1 = std::string(80, 'A');
    r.line2 = "B";
    const auto rec = encodeAuditDbRecord(r);
    struct Case {
        std::size_t offset;
        std::size_t width;
        std::uint32_t value;  // each byte of the span, or a little-endian word of width 4
    };
    // With the two words at 101 and 105 checked below, these spans cover all bytes from 0 to 299.
    // The 80 zeros from 199 show that nothing follows a one-letter text in its field.
    const Case bytes[] = {
        {0, 100, 'U'}, {100, 1, 0}, {109, 1, 126},  {110, 1, 12}, {111, 1, 18},  {112, 1, 2},  {113, 1, 30},
        {114, 1, 59},  {115, 2, 0}, {117, 80, 'A'}, {197, 1, 0},  {198, 1, 'B'}, {199, 80, 0}, {279, 21, 0},
    };
    for (const auto& c : bytes) {
        for (std::size_t i = c.offset; i < c.offset + c.width; ++i)
            EXPECT_EQ(rec[i], c.value) << "byte " << i;
    }
    EXPECT_EQ(osv::win::loadU32(rec.data() + 101), 0x01020304u);
    EXPECT_EQ(osv::win::loadU32(rec.data() + 105), 1u);

    const auto back = decodeAuditDbRecord(rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userName, r.userName);
    EXPECT_EQ(back->line1, r.line1);
    EXPECT_EQ(back->line2, "B");
    EXPECT_EQ(back->code, r.code);
    EXPECT_EQ(back->yearByte, 126);
}

TEST(AuditDbRecord, TextsMustEndWithinTheirFields) {
    const auto good = encodeAuditDbRecord(sampleRow());
    struct Case {
        const char* what;
        std::size_t from;
        std::size_t to;  // filled with 'x'
    };
    // `to` is one past the end of the field: the user name takes bytes 0 to 100, so 101 bytes are
    // filled and no terminator is left.
    const Case cases[] = {
        {"user name", 0, 101},
        {"first line", 117, 198},
        {"second line", 198, 279},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that only one field is broken at a time.
        auto rec = good;
        std::fill(rec.begin() + c.from, rec.begin() + c.to, 'x');
        EXPECT_FALSE(decodeAuditDbRecord(rec)) << c.what;
        // The longest text that fits: for the user name, 100 characters and the zero at offset
        // 100.
        rec[c.to - 1] = 0;
        EXPECT_TRUE(decodeAuditDbRecord(rec)) << c.what << " ending in its last byte";
    }
}

namespace {

using OpenFn = int16_t(void*, const char*);
using WriteFn = int16_t(void*, const uint8_t*);
using CloseFn = void(void*);

class EnterpriseAuditLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        lib_ = osv::win::Library::load(fs::path(OSV_PEXDB32).parent_path(), "PEXDB32.DLL");
        ASSERT_TRUE(lib_);
        // The number after @ follows 32-bit stdcall naming, the bytes of the arguments: two
        // pointers of four bytes give 8, one gives 4.
        open_ = lib_->function<OpenFn>("_THVDB_OpenAudit@8");
        write_ = lib_->function<WriteFn>("_THVDB_WriteAuditRecord@8");
        close_ = lib_->function<CloseFn>("_THVDB_CloseAudit@4");
        // Stops the test when a function is not found, before a null pointer is called.
        ASSERT_TRUE(open_ && write_ && close_);
        path_ = (root_.dir() / "OSTRIVAL.AUD").string();
        openBackend(path_, OpenMode::Create)->createTables();
    }

    osv::testing::TempRoot root_;
    std::unique_ptr<osv::win::Library> lib_;
    OpenFn* open_ = nullptr;
    WriteFn* write_ = nullptr;
    CloseFn* close_ = nullptr;
    std::string path_;
};

// Adds nothing to the fixture; the separate suite name lets the concurrency test be selected or
// left out by a filter.
class EnterpriseAuditConcurrency : public EnterpriseAuditLibrary {};

}  // namespace

TEST_F(EnterpriseAuditLibrary, StoresRecordsThroughAHandleArea) {
    std::array<std::uint8_t, 32> area{};
    ASSERT_EQ(open_(area.data(), path_.c_str()), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(write_(area.data(), encodeAuditDbRecord(sampleRow(i)).data()), 0);
    auto bad = encodeAuditDbRecord(sampleRow(9));
    // Bytes 198 to 278 are the whole second text, now without a terminator. This record and the
    // null one must be refused and leave no row, which the count of 3 below confirms.
    std::fill(bad.begin() + 198, bad.begin() + 279, 'x');
    EXPECT_NE(write_(area.data(), bad.data()), 0);
    EXPECT_NE(write_(area.data(), nullptr), 0);
    close_(area.data());
    close_(area.data());  // again: nothing happens
    // The area was closed, so even a well-formed record must be refused.
    EXPECT_NE(write_(area.data(), encodeAuditDbRecord(sampleRow()).data()), 0);

    const auto rows = openBackend(path_, OpenMode::Existing)->auditRows();
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].row.line1, "first line " + std::to_string(i));
        EXPECT_EQ(rows[i].row.yearByte, 126);
        // The first row has no predecessor to compare with.
        if (i) {
            EXPECT_GT(rows[i].sequence, rows[i - 1].sequence);
        }
    }
}

TEST_F(EnterpriseAuditLibrary, OpensOnlyAnAuditDatabaseThatExists) {
    const std::string userDb = (root_.dir() / "THVDUSER.DB").string();
    // Without createTables() this is a valid database that lacks the audit table, unlike the text
    // file below, which is no database at all.
    openBackend(userDb, OpenMode::Create);  // a store without tables
    const std::string notes = (root_.dir() / "NOTES.TXT").string();
    std::ofstream(notes) << "not a database";
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"missing", (root_.dir() / "NONE.AUD").string()},
        {"empty path", ""},
        {"a store without the table", userDb},
        {"not a database", notes},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 32> area;
        // A non-zero pattern shows that the result after a failed open does not depend on the
        // caller having cleared the area.
        area.fill(0xEE);
        EXPECT_NE(open_(area.data(), c.path.c_str()), 0) << c.what;
        // The area names nothing: closing and writing are harmless.
        close_(area.data());
        EXPECT_NE(write_(area.data(), encodeAuditDbRecord(sampleRow()).data()), 0) << c.what;
    }
    // The failed open must not have created the file either.
    EXPECT_FALSE(fs::exists(root_.dir() / "NONE.AUD"));
    EXPECT_NE(open_(nullptr, path_.c_str()), 0);
    std::array<std::uint8_t, 32> area{};
    EXPECT_NE(open_(area.data(), nullptr), 0);
    // An area that never saw an open.
    std::array<std::uint8_t, 32> garbage;
    garbage.fill(0x5A);
    close_(garbage.data());
    close_(nullptr);
}

TEST_F(EnterpriseAuditLibrary, TheConsoleListsTheRecords) {
    std::array<std::uint8_t, 32> area{};
    ASSERT_EQ(open_(area.data(), path_.c_str()), 0);
    AuditRow r = sampleRow();
    r.code = 58;
    r.success = 0;
    r.line1 = "Current User";
    r.line2 = "";
    ASSERT_EQ(write_(area.data(), encodeAuditDbRecord(r).data()), 0);
    // The year byte counts from 1900: 126 is listed as 2026 and 99 as 1999. The one-digit fields
    // check that the listing pads to two digits.
    r.yearByte = 99;
    r.month = 1;
    r.day = 2;
    r.hour = 3;
    r.minute = 4;
    r.second = 5;
    ASSERT_EQ(write_(area.data(), encodeAuditDbRecord(r).data()), 0);
    close_(area.data());
    std::ostringstream out, err;
    ASSERT_EQ(runConsole({"audit", path_}, out, err), 0) << err.str();
    // The fields are separated by tabs, so the empty second line leaves a tab before the line end.
    // The sequence starts at 1 because the database is new.
    EXPECT_EQ(out.str(),
              "1\t2026-12-18 02:30:59\tALICE\t58\t0\tCurrent User\t\n"
              "2\t1999-01-02 03:04:05\tALICE\t58\t0\tCurrent User\t\n");
}

TEST_F(EnterpriseAuditConcurrency, EveryWriterIsCommitted) {
    // Several workstations at once, each with its own handle.
    constexpr int kWriters = 4;
    constexpr int kRecords = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while the threads run. The locals
        // captured by reference outlive the threads, which are joined below.
        writers.emplace_back([&, w] {
            std::array<std::uint8_t, 32> area{};
            // Failures are counted in an atomic and checked after the join, as an ASSERT here
            // would only leave the lambda.
            if (open_(area.data(), path_.c_str()) != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRecords; ++i) {
                AuditRow r = sampleRow(i);
                r.userName = "W" + std::to_string(w);
                if (write_(area.data(), encodeAuditDbRecord(r).data()) != 0) ++failures;
            }
            close_(area.data());
        });
    }
    // All writers must be done before the counter and the rows are read.
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    const auto rows = openBackend(path_, OpenMode::Existing)->auditRows();
    // 4 writers with 40 records each make 160 rows; the count per writer below also shows that no
    // loss in one is hidden by extra rows from another.
    ASSERT_EQ(rows.size(), std::size_t(kWriters * kRecords));
    std::map<std::string, int> perWriter;
    for (const auto& r : rows) ++perWriter[r.row.userName];
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(perWriter["W" + std::to_string(w)], kRecords);
}
