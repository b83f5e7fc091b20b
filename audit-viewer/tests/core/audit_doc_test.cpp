// Loading a report from logs written by the audit library's own writer.
#include "audit-viewer/audit_doc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "audit-viewer/cell_text.h"
#include "audit-viewer/testing/audit_log_writer.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;
namespace fs = std::filesystem;

namespace {

// Holds the five category bits only. TRELMARK_REPORT_ONE_USER is a separate bit that narrows the
// report to a name, so the filter test adds it itself.
constexpr int kAllCategories = TRELMARK_REPORT_LOGON | TRELMARK_REPORT_VIOLATIONS | TRELMARK_REPORT_PROGRAMS |
                               TRELMARK_REPORT_UPDATES | TRELMARK_REPORT_SCREENLOCK;

// The defaults span 1/1/1980 to 12/31/2098, as years count from 1900 (198 is 2098), and the times
// cover the first and last second of those days. A test that wants less narrows the flags
// afterwards.
RepOptStruct allOf(DATE_REC start = {1, 1, 80}, DATE_REC end = {12, 31, 198}) {
    RepOptStruct o;
    o.userName = "All Users";
    o.startDate = start;
    o.startTime = {0, 0, 0};
    o.endDate = end;
    o.endTime = {23, 59, 59};
    o.flags = kAllCategories;
    return o;
}

// Collects one column's cell texts in record order, so that a whole column can be compared in one
// expectation. The cast is needed because GetRecord takes a signed index while the count is
// unsigned.
std::vector<std::string> column(const CHvAuditDoc& doc, std::uint32_t id) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < doc.GetRecordCount(); ++i)
        out.push_back(cellText(*doc.GetRecord(static_cast<std::int32_t>(i)), id));
    return out;
}

// Every test gets a fresh root and an empty list of recorded message boxes. Both are members, so
// they exist before SetUp runs and outlive any document made in a test body.
class AuditDocTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to compare
    // date or time texts without the formats.
    void SetUp() override { ASSERT_EQ(DateTimeInit(), 1); }

    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
};

// The unnamed stream creates a log of zero bytes and closes it at once, before Open reads it. An
// empty log counts as a successful load: Open returns true, there are no rows, and no message box
// appears.
TEST_F(AuditDocTest, AnEmptyLogGivesAReportWithoutRows) {
    { std::ofstream(auditLogPath(), std::ios::binary); }
    CHvAuditDoc doc;
    const RepOptStruct options = allOf();
    ASSERT_TRUE(doc.Open(&options));
    EXPECT_EQ(doc.GetRecordCount(), 0u);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(AuditDocTest, ALogThatCannotBeOpenedIsReportedAndLoadsNothing) {
    // No folder for the log: not even the flush can make one.
    fs::remove_all(fs::path(auditLogPath()).parent_path());
    CHvAuditDoc doc;
    const RepOptStruct options = allOf();
    EXPECT_FALSE(doc.Open(&options));
    EXPECT_EQ(doc.GetRecordCount(), 0u);
    // Asserted, not just expected, because the next lines index the first box. Exactly one box
    // also means the failure is not reported twice.
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Error opening local log file, aborting...");
    EXPECT_EQ(boxes.shown()[0].caption, "Error");
    EXPECT_EQ(boxes.shown()[0].style, osv::win::kMbOk);
}

TEST_F(AuditDocTest, RecordsComeInLogOrderWithTheirUsersAndTexts) {
    {
        // The inner scope ends the writer before the document opens the log; flush has by then
        // moved its records out of the shared buffer.
        AuditLogWriter w;
        w.at({2021, 3, 7, 9, 0, 5});
        // Only the logon names a user. The two records added after it carry no name of their own,
        // yet the report shows "Zoë" for all three.
        ASSERT_TRUE(w.logon("Zoë"));
        w.at({2021, 3, 7, 9, 1, 0});
        ASSERT_TRUE(w.add(12, "/home/zoë/plan.txt"));
        w.at({2021, 3, 7, 9, 2, 0});
        ASSERT_TRUE(w.add(50, "bob", "Bob Builder"));
        ASSERT_TRUE(w.flush());
    }
    CHvAuditDoc doc;
    const RepOptStruct options = allOf();
    ASSERT_TRUE(doc.Open(&options));
    ASSERT_EQ(doc.GetRecordCount(), 3u);
    EXPECT_EQ(column(doc, 61441), (std::vector<std::string>{"Zoë", "Zoë", "Zoë"}));
    // The code decides the text, and the status differs by record: 12 is a failure here, while 0
    // and 50 are successes.
    EXPECT_EQ(column(doc, 61442), (std::vector<std::string>{"Logon", "File Access Error", "Add User"}));
    EXPECT_EQ(column(doc, 61443), (std::vector<std::string>{"Success", "Failure", "Success"}));
    EXPECT_EQ(column(doc, 61444), (std::vector<std::string>{"3/7/21", "3/7/21", "3/7/21"}));
    EXPECT_EQ(column(doc, 61445), (std::vector<std::string>{"9:00am", "9:01am", "9:02am"}));
    // A logon's name goes to the user column alone, so its two data cells stay empty. The name
    // "bob" given with code 50 is data, not the record's user.
    EXPECT_EQ(column(doc, 61446), (std::vector<std::string>{"", "/home/zoë/plan.txt", "bob"}));
    EXPECT_EQ(column(doc, 61447), (std::vector<std::string>{"", "", "Bob Builder"}));
    // The cell reads "9:00am", but the record keeps the 5 seconds, which sorting and filtering
    // need.
    EXPECT_EQ(doc.GetRecord(0)->time.second, 5);
    // With three records the valid indexes are 0 to 2. One past the end and a negative index both
    // give null, so a caller can test the pointer instead of the range.
    EXPECT_EQ(doc.GetRecord(3), nullptr);
    EXPECT_EQ(doc.GetRecord(-1), nullptr);
}

// Which records of one log a set of options lets through.
struct FilterCase {
    const char* what;
    const char* user;  // nullptr: all users
    // Category bits only; the test adds the one-user bit itself when `user` is set.
    int flags;
    // Years are written in full here, and the test subtracts 1900 when it fills the options.
    When start, end;
    std::vector<std::string> expected;  // data 1 of the records, in log order
};

// Inherits the fixture's root and formats, so each parameter runs against a log of its own,
// written anew.
class AuditDocFilter : public AuditDocTest, public ::testing::WithParamInterface<FilterCase> {};

// Writes the same eight records for each case, opens them with that case's options and compares
// what is left, in log order. Seven can be reported at all; the eighth has a code outside every
// category, so it must be missing even when all five bits are set.
TEST_P(AuditDocFilter, PassesExactlyTheMatchingRecords) {
    {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("ann");
        w.at({2021, 5, 1, 8, 0, 30});
        w.add(12, "ann-violation");
        // This record and the next stand on either side of a minute boundary, 8:01:59 and 8:02:00.
        // An end of 8:01:59 lets this one in and keeps the next out, and an end of 8:01:58 drops
        // both, which shows that the end is compared to the second.
        w.at({2021, 5, 1, 8, 1, 59});
        w.add(27, "ann-update");
        w.at({2021, 5, 1, 8, 2, 0});
        w.add(8);  // screen lock, no text
        w.at({2021, 5, 2, 12, 0, 0});
        w.logon("Bob");
        w.at({2021, 5, 2, 12, 30, 0});
        w.add(38, "bob-program");
        w.at({2021, 5, 2, 12, 30, 59});
        // Code 4 belongs to two categories: the logon case and the violations case both expect it.
        // With every category set it still appears once, not twice.
        w.add(4, "bob-failed-logon");
        w.add(18, "not", "reported");  // no category shows file renames
        ASSERT_TRUE(w.flush());
    }
    const FilterCase& c = GetParam();
    RepOptStruct o;
    o.userName = c.user ? c.user : "All Users";
    // DATE_REC holds byte-sized parts with the year counted from 1900: 2021 becomes 121, and the
    // far bound 2098 becomes 198, which still fits.
    o.startDate = DATE_REC{static_cast<std::uint8_t>(c.start.month), static_cast<std::uint8_t>(c.start.day),
                           static_cast<std::uint8_t>(c.start.year - 1900)};
    o.startTime = TIME_REC{static_cast<std::uint8_t>(c.start.hour), static_cast<std::uint8_t>(c.start.minute),
                           static_cast<std::uint8_t>(c.start.second)};
    o.endDate = DATE_REC{static_cast<std::uint8_t>(c.end.month), static_cast<std::uint8_t>(c.end.day),
                         static_cast<std::uint8_t>(c.end.year - 1900)};
    o.endTime = TIME_REC{static_cast<std::uint8_t>(c.end.hour), static_cast<std::uint8_t>(c.end.minute),
                         static_cast<std::uint8_t>(c.end.second)};
    // The name alone does not restrict the report; the flag has to go with it. For all users the
    // name is "All Users" and the bit stays clear.
    o.flags = c.flags | (c.user ? TRELMARK_REPORT_ONE_USER : 0);
    CHvAuditDoc doc;
    ASSERT_TRUE(doc.Open(&o));
    std::vector<std::string> got;
    for (std::size_t i = 0; i < doc.GetRecordCount(); ++i) {
        const HV_AUDITINFO* r = doc.GetRecord(static_cast<std::int32_t>(i));
        // Logons and the screen lock have no data text, so they are listed by their code, as in
        // "code 0" or "code 8". The expected lists use the same form.
        got.push_back(r->data1[0] ? r->data1 : std::string("code ") + std::to_string(r->code));
    }
    EXPECT_EQ(got, c.expected) << c.what;
}

// Together with kNever, bounds wide enough to let every record of the log through, so that a case
// using both tests only its user and flags.
const When kEver{1980, 1, 1, 0, 0, 0};
const When kNever{2098, 12, 31, 23, 59, 59};

// clang-format off
const FilterCase kFilterCases[] = {
    {"every category", nullptr, kAllCategories, kEver, kNever,
     {"code 0", "ann-violation", "ann-update", "code 8", "code 0", "bob-program", "bob-failed-logon"}},
    {"logon and logoff", nullptr, TRELMARK_REPORT_LOGON, kEver, kNever, {"code 0", "code 0", "bob-failed-logon"}},
    {"violations", nullptr, TRELMARK_REPORT_VIOLATIONS, kEver, kNever, {"ann-violation", "bob-failed-logon"}},
    {"program executions", nullptr, TRELMARK_REPORT_PROGRAMS, kEver, kNever, {"bob-program"}},
    {"workstation updates", nullptr, TRELMARK_REPORT_UPDATES, kEver, kNever, {"ann-update"}},
    {"screen lock", nullptr, TRELMARK_REPORT_SCREENLOCK, kEver, kNever, {"code 8"}},
    {"no category", nullptr, 0, kEver, kNever, {}},
    {"one user", "Bob", kAllCategories, kEver, kNever, {"code 0", "bob-program", "bob-failed-logon"}},
    {"a user's name is matched exactly", "bob", kAllCategories, kEver, kNever, {}},
    {"the start minute's first second is in", nullptr, kAllCategories,
     {2021, 5, 1, 8, 1, 0}, kNever, {"ann-update", "code 8", "code 0", "bob-program", "bob-failed-logon"}},
    {"the end minute's last second is in", nullptr, kAllCategories,
     kEver, {2021, 5, 1, 8, 1, 59}, {"code 0", "ann-violation", "ann-update"}},
    {"one second before the end of a minute is not its end", nullptr, kAllCategories,
     kEver, {2021, 5, 1, 8, 1, 58}, {"code 0", "ann-violation"}},
    {"one day", nullptr, kAllCategories, {2021, 5, 2, 0, 0, 0}, {2021, 5, 2, 23, 59, 59},
     {"code 0", "bob-program", "bob-failed-logon"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Options, AuditDocFilter, ::testing::ValuesIn(kFilterCases));

// Makes loading fail at several points of a long log, then loads the same log without a failure. A
// partial report would mislead its reader, so a failed load must leave no rows, however far it
// got.
TEST_F(AuditDocTest, RunningOutOfMemoryKeepsNoRecordAndSaysSo) {
    {
        AuditLogWriter w;
        w.logon("ann");
        for (int i = 0; i < 9000; ++i) {
            // Gives each record a moment one second after the one before it.
            w.advance(std::chrono::seconds(1));
            ASSERT_TRUE(w.add(27, "file-" + std::to_string(i)));
        }
        ASSERT_TRUE(w.flush());
    }
    const RepOptStruct options = allOf();
    // Covers the first record, the second, one in the middle and one near the end. Each attempt
    // uses a new document, so nothing carries over from the failure before.
    for (std::size_t failAt : {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(8999)}) {
        CHvAuditDoc doc;
        // The lambda takes failAt by value, as the document keeps the hook and calls it later,
        // during Open. Throwing std::bad_alloc from it stands for a real allocation failure.
        doc.setAllocationHook([failAt](std::size_t index) {
            if (index == failAt) throw std::bad_alloc();
        });
        EXPECT_FALSE(doc.Open(&options)) << failAt;
        // Even a failure at index 8999 leaves 0 records, not the 8999 loaded before it.
        EXPECT_EQ(doc.GetRecordCount(), 0u) << failAt;
        EXPECT_EQ(doc.GetRecord(0), nullptr) << failAt;
    }
    // The boxes belong to the fixture and add up over the loop: four failed loads, one box each.
    ASSERT_EQ(boxes.shown().size(), 4u);
    EXPECT_EQ(boxes.shown()[0].caption, "Error");
    EXPECT_EQ(
        boxes.shown()[0].text,
        "The audit log is too large to bring up in the viewer. Close down other programs, clear the audit "
        "log, or filter on select event types and delete records.");

    // Without a failure the same log loads whole, each record where the log has it.
    CHvAuditDoc doc;
    // This document has no hook. Its success shows that the earlier failures came from the hook
    // and not from the log.
    ASSERT_TRUE(doc.Open(&options));
    ASSERT_EQ(doc.GetRecordCount(), 9001u);
    // Record 0 is the logon, so "file-0" is record 1 and record k holds "file-" with k - 1: record
    // 4097 has "file-4096".
    for (std::int32_t k : {1, 4096, 4097, 9000})
        EXPECT_EQ(std::string(doc.GetRecord(k)->data1), "file-" + std::to_string(k - 1));
}

// Loads with a narrowed filter, adds records, and reloads. The reload takes no argument: it must
// reuse the options given to Open, pick up what was added since, and replace the old rows instead
// of appending to them.
TEST_F(AuditDocTest, ReloadTakesTheSameOptionsAgainAndSeesNewRecords) {
    // Lives to the end of the test, as it adds more records after the first load.
    AuditLogWriter w;
    w.at({2021, 5, 1, 8, 0, 0});
    w.logon("ann");
    w.add(27, "first");
    ASSERT_TRUE(w.flush());
    RepOptStruct options = allOf();
    options.flags = TRELMARK_REPORT_UPDATES;
    CHvAuditDoc doc;
    ASSERT_TRUE(doc.Open(&options));
    ASSERT_EQ(doc.GetRecordCount(), 1u);
    // Only a difference is checked later, not a value: a reload must change the generation so that
    // a holder of the old one can tell that the rows were replaced.
    const std::uint64_t before = doc.generation();

    w.add(27, "second");  // left in the shared buffer: the reload flushes it
    w.add(0, "bob");      // not an update
    ASSERT_TRUE(doc.ReloadRecords());
    // Still filtered by the first options: "bob" was written as a logon and stays out, so two
    // updates remain.
    EXPECT_EQ(column(doc, 61446), (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(doc.generation(), before);
    EXPECT_EQ(doc.options().flags, TRELMARK_REPORT_UPDATES);

    // A reload that cannot open the log leaves the report empty.
    fs::remove_all(fs::path(auditLogPath()).parent_path());
    // The two rows from the reload before must go as well; a failed reload does not fall back on
    // the old report.
    EXPECT_FALSE(doc.ReloadRecords());
    EXPECT_EQ(doc.GetRecordCount(), 0u);
}

// The log holds bob at 8:00 first and Ann at 7:00 second, so log order runs against both the names
// and the times. A comparison that fell back on log order too early would give a negative result
// where a positive one is expected.
TEST_F(AuditDocTest, CompareAuditRowsReadsThisReportsRecords) {
    {
        AuditLogWriter w;
        w.at({2021, 5, 1, 8, 0, 0});
        w.logon("bob");
        w.at({2021, 5, 1, 7, 0, 0});
        w.logon("Ann");
        ASSERT_TRUE(w.flush());
    }
    CHvAuditDoc doc;
    const RepOptStruct options = allOf();
    ASSERT_TRUE(doc.Open(&options));
    EXPECT_GT(doc.CompareAuditRows(0, 1, 61441), 0);  // bob after Ann
    EXPECT_GT(doc.CompareAuditRows(0, 1, 61444), 0);  // 8:00 after 7:00
    EXPECT_GT(doc.CompareAuditRows(0, 1, 61442), 0);  // both "Logon": the later moment goes after
    // Swapping the rows flips the sign, which a sort needs to give a stable answer.
    EXPECT_LT(doc.CompareAuditRows(1, 0, 61442), 0);
}

// Records another process added and that still wait in the shared buffer.
class AuditDocBuffered : public AuditDocTest {};

TEST_F(AuditDocBuffered, RecordsStillBufferedByAnotherProcessAreInTheReport) {
    // Must exist before the child process starts. Without a holder the buffer would end with the
    // child, and its unflushed records with it.
    CTrelmark holder;  // keeps the shared buffer alive after the writer ends
    // Runs the writer as a separate process, so its records can reach this one only through the
    // shared buffer or the log. It leaves 25 records whose texts begin with "w7-", numbered from
    // 0.
    osv::testing::RunResult run = osv::testing::run({OSV_TRELMARK_TEST_WRITER, "7", "25", "0"});
    ASSERT_EQ(run.status, 0) << run.output;
    // Nothing of it reached the log yet.
    EXPECT_FALSE(fs::exists(auditLogPath()) && fs::file_size(auditLogPath()) > 0);

    CHvAuditDoc doc;
    RepOptStruct options = allOf();
    options.flags = TRELMARK_REPORT_VIOLATIONS;
    // The log was missing or empty a moment ago, so opening the report has to bring the buffered
    // records in. The count and the first and last texts show that none was lost and that their
    // order held.
    ASSERT_TRUE(doc.Open(&options));
    ASSERT_EQ(doc.GetRecordCount(), 25u);
    EXPECT_EQ(std::string(doc.GetRecord(0)->data1), "w7-0-");
    EXPECT_EQ(std::string(doc.GetRecord(24)->data1), "w7-24-");
}

}  // namespace
