// Reading, filtering and scanning log files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audit-log-library/tests/log_files.h"
#include "audit-log-library/trelmark.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::trelmark;
using namespace osv::trelmark::testing;

namespace {

// Each test runs on a new fixture object and so on its own TempRoot, which keeps the log one test
// writes apart from the others.
class LogReaderTest : public ::testing::Test {
  protected:
    std::string logPath() const { return (root_.dir() / "test.olg").string(); }

    // Opens a log of these bytes and reads all of it.
    std::vector<HV_AUDITINFO> readAll(const std::vector<uint8_t>& bytes) {
        writeLog(logPath(), bytes);
        CTrelmark log;
        // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so can't
        // compile in a function that returns a vector.
        EXPECT_EQ(log.OpenFile(logPath().c_str()), 1);
        std::vector<HV_AUDITINFO> records;
        HV_AUDITINFO r;
        while (log.ReadAuditRecord(&r)) records.push_back(r);
        return records;
    }

    osv::testing::TempRoot root_;
};

const Moment kMay1{1997, 5, 1, 10, 20, 30};

}  // namespace

// Codes 0, 51 and 58 set the user that the records from there on carry, while the MALLORY line of
// code 4 stays plain data and leaves ALICE in place. For 0 and 51 the name goes to the user field
// and data1 is empty; 58 shows it in both. A 58 with an empty line keeps the previous user, CAROL.
TEST_F(LogReaderTest, DecodesEveryFieldWithTheUserOfTheLastLogon) {
    std::vector<uint8_t> log;
    appendBytes(log, record(0, kMay1, {"ALICE"}));
    appendBytes(log, record(12, {1999, 12, 31, 23, 59, 59}, {"/data/secret.txt"}));
    appendBytes(log, record(1, {2000, 1, 1, 0, 0, 0}));
    appendBytes(log, record(4, {2004, 2, 29, 8, 0, 1}, {"MALLORY"}));
    appendBytes(log, record(18, {2098, 12, 31, 12, 0, 0}, {"/a/old", "/a/new"}));
    appendBytes(log, record(51, kMay1, {"BOB"}));
    appendBytes(log, record(58, kMay1, {"CAROL", ""}));
    appendBytes(log, record(58, kMay1, {""}));

    const std::vector<HV_AUDITINFO> r = readAll(log);
    // Must stop the test on a mismatch: the loop below runs to r.size(), so a ninth record would
    // index past the end of the eight-row table.
    ASSERT_EQ(r.size(), 8u);
    const struct {
        const char* user;
        int code, success, year, month, day, hour, minute, second;
        const char *data1, *data2;
    } want[] = {
        {"ALICE", 0, 1, 97, 5, 1, 10, 20, 30, "", ""},
        {"ALICE", 12, 0, 99, 12, 31, 23, 59, 59, "/data/secret.txt", ""},
        {"ALICE", 1, 1, 100, 1, 1, 0, 0, 0, "", ""},
        {"ALICE", 4, 0, 104, 2, 29, 8, 0, 1, "MALLORY", ""},
        {"ALICE", 18, 1, 198, 12, 31, 12, 0, 0, "/a/old", "/a/new"},
        {"BOB", 51, 1, 97, 5, 1, 10, 20, 30, "", ""},
        {"CAROL", 58, 1, 97, 5, 1, 10, 20, 30, "CAROL", ""},
        {"CAROL", 58, 1, 97, 5, 1, 10, 20, 30, "", ""},
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(r[i].user, want[i].user);
        EXPECT_EQ(r[i].code, want[i].code);
        EXPECT_EQ(int(r[i].success), want[i].success);
        EXPECT_EQ(r[i].date.year, want[i].year);
        EXPECT_EQ(r[i].date.month, want[i].month);
        EXPECT_EQ(r[i].date.day, want[i].day);
        EXPECT_EQ(r[i].time.hour, want[i].hour);
        EXPECT_EQ(r[i].time.minute, want[i].minute);
        EXPECT_EQ(r[i].time.second, want[i].second);
        EXPECT_STREQ(r[i].data1, want[i].data1);
        EXPECT_STREQ(r[i].data2, want[i].data2);
        EXPECT_EQ(int(r[i].valid), 1);
    }
}

TEST_F(LogReaderTest, NoByteLostOrAddedAtTheReadBufferBoundary) {
    // Two logs: one of exactly 16384 bytes whose last record ends at the
    // boundary, one whose record straddles it. Each record carries its index.
    for (std::size_t straddle : {0u, 7u}) {
        SCOPED_TRACE(straddle);
        std::vector<uint8_t> log;
        appendBytes(log, record(0, kMay1, {"ALICE"}));
        int index = 0;
        auto recordOf = [](int i, std::size_t pad) {
            // The view points into a temporary string that lives until the return expression ends,
            // by which time record has encoded its bytes into the vector.
            return record(12, kMay1, {std::to_string(i) + ":" + std::string(pad, 'p')});
        };
        while (log.size() + 300 < kBufferSize - straddle) appendBytes(log, recordOf(index++, 100));
        // One record that ends exactly `straddle` bytes before the boundary.
        const std::size_t overhead = recordOf(index, 0).size();
        appendBytes(log, recordOf(index++, kBufferSize - straddle - log.size() - overhead));
        ASSERT_EQ(log.size(), kBufferSize - straddle);
        // With a straddle of 7 this record starts 7 bytes before the boundary, so its 8-byte
        // header is split: seven bytes on one side and one on the other.
        if (straddle != 0) appendBytes(log, recordOf(index++, 20));
        const std::vector<HV_AUDITINFO> r = readAll(log);
        ASSERT_EQ(r.size(), static_cast<std::size_t>(index) + 1);
        for (int i = 0; i < index; ++i) {
            SCOPED_TRACE(i);
            // Shifted by one because r[0] is the ALICE logon. The index leads the text, so it
            // survives even where the long padding is cut.
            const std::string data = r[i + 1].data1;
            EXPECT_EQ(data.substr(0, data.find(':')), std::to_string(i));
            EXPECT_EQ(r[i + 1].code, 12);
        }
    }
}

// Each field keeps 127 characters and the rest of its line must be skipped. Otherwise the 473 left
// over from the 600 would turn up as data2, and the tail of the second line would be taken for the
// start of the next record.
TEST_F(LogReaderTest, LongLinesAreCutAndTheNextRecordReadsWhole) {
    std::vector<uint8_t> log;
    appendBytes(log, record(0, kMay1, {"ALICE"}));
    appendBytes(log, record(18, kMay1, {std::string(600, 'a'), std::string(300, 'b')}));
    appendBytes(log, record(12, kMay1, {"after"}));
    const std::vector<HV_AUDITINFO> r = readAll(log);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(std::string(r[1].data1), std::string(127, 'a'));
    EXPECT_EQ(std::string(r[1].data2), std::string(127, 'b'));
    EXPECT_STREQ(r[2].data1, "after");
    EXPECT_EQ(r[2].code, 12);
}

TEST_F(LogReaderTest, DamagedEndings) {
    std::vector<uint8_t> log;
    appendBytes(log, record(0, kMay1, {"ALICE"}));
    const std::vector<uint8_t> full = record(18, kMay1, {"first", "second"});

    // Cut inside the lines: the record ends there and is returned.
    std::vector<uint8_t> cutInLines = log;
    // Fourteen bytes are the 8-byte header, the five letters of "first" and one byte more, so
    // nothing of "second" is there and data2 has to come back empty.
    cutInLines.insert(cutInLines.end(), full.begin(), full.begin() + 14);
    std::vector<HV_AUDITINFO> r = readAll(cutInLines);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_STREQ(r[1].data1, "first");
    EXPECT_STREQ(r[1].data2, "");

    // Cut inside the header: no record.
    std::vector<uint8_t> cutInHeader = log;
    cutInHeader.insert(cutInHeader.end(), full.begin(), full.begin() + 5);
    EXPECT_EQ(readAll(cutInHeader).size(), 1u);

    // A record without its empty line stops after six lines.
    std::vector<uint8_t> noEnd = log;
    std::vector<uint8_t> rec = record(18, kMay1, {"1", "2", "3", "4", "5", "6"});
    // Drops the final line feed, which is the empty line that ends a record. The header of the
    // next record then follows line six directly, and a reader that went on to a seventh line
    // would swallow it and lose "next".
    rec.pop_back();
    appendBytes(noEnd, rec);
    appendBytes(noEnd, record(12, kMay1, {"next"}));
    r = readAll(noEnd);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_STREQ(r[1].data1, "1");
    EXPECT_STREQ(r[1].data2, "2");
    EXPECT_STREQ(r[2].data1, "next");
}

TEST_F(LogReaderTest, FilterByCategoryUserAndInclusiveRange) {
    std::vector<uint8_t> log;
    appendBytes(log, record(0, {1999, 12, 31, 23, 0, 0}, {"ALICE"}));
    // Leaves 125 records under ALICE, all at midnight, one for each code from 1 to 127 apart from
    // the two skipped. The two added after the loop belong to BOB, and the last of them is one
    // second later.
    for (int code = 1; code < 128; ++code) {
        if (code == 51 || code == 58) continue;  // they would change the user
        appendBytes(log, record(code, {2000, 1, 1, 0, 0, 0}, {"x", "y"}));
    }
    appendBytes(log, record(51, {2000, 1, 1, 0, 0, 0}, {"BOB"}));
    appendBytes(log, record(5, {2000, 1, 1, 0, 0, 1}));
    writeLog(logPath(), log);

    auto pass = [&](int flags, const char* user = "") {
        RepOptStruct options;
        options.flags = flags;
        options.userName = user;
        // Dates are given as month, day and years since 1900, so this range runs from 1999 to the
        // end of 2098 and takes in the whole log.
        options.startDate = {1, 1, 99};
        options.endDate = {12, 31, 198};
        options.endTime = {23, 59, 59};
        CTrelmark reader;
        EXPECT_EQ(reader.OpenFile(logPath().c_str()), 1);
        std::vector<int> codes;
        HV_AUDITINFO r;
        while (reader.GetNextMatchingRecord(&r, &options)) codes.push_back(r.code);
        return codes;
    };
    using V = std::vector<int>;
    // A code can belong to several categories: 4 passes here and under 0x01, 39 here and under
    // 0x04, 10 and 36 here and under 0x10.
    EXPECT_EQ(pass(0x02), (V{4, 10, 11, 12, 36, 39, 42, 44, 47}));
    EXPECT_EQ(pass(0x01), (V{0, 1, 2, 4, 51}));
    EXPECT_EQ(pass(0x04), (V{6, 38, 39}));
    EXPECT_EQ(pass(0x10), (V{8, 9, 10, 29, 30, 36}));
    const V updates = pass(0x08);
    // These are 42 records from the loop, the first with code 5, and BOB's later code 5 at the
    // end. The range checks below rely on that split.
    EXPECT_EQ(updates.size(), 43u);
    EXPECT_EQ(updates.front(), 5);
    EXPECT_EQ(updates.back(), 5);
    EXPECT_EQ(pass(0x00), V{});
    // Bit 0x20 turns on the user name check and is combined with the category bits, so 0x21 is
    // category 0x01 for one user. The logon record itself already counts as BOB's. Names are
    // compared with case, and 0x20 without a category matches nothing.
    EXPECT_EQ(pass(0x21, "BOB"), (V{51}));
    EXPECT_EQ(pass(0x29, "BOB"), (V{51, 5}));
    EXPECT_EQ(pass(0x21, "ALICE"), (V{0, 1, 2, 4}));
    EXPECT_EQ(pass(0x21, "alice"), V{});
    EXPECT_EQ(pass(0x20, "ALICE"), V{});

    // The ends of the range are moments and both are included.
    auto inRange = [&](DATE_REC startDate, TIME_REC startTime, DATE_REC endDate, TIME_REC endTime) {
        RepOptStruct options;
        options.flags = 0x08;
        options.startDate = startDate;
        options.startTime = startTime;
        options.endDate = endDate;
        options.endTime = endTime;
        CTrelmark reader;
        reader.OpenFile(logPath().c_str());
        int n = 0;
        HV_AUDITINFO r;
        while (reader.GetNextMatchingRecord(&r, &options)) ++n;
        return n;
    };
    const DATE_REC jan1{1, 1, 100};
    EXPECT_EQ(inRange(jan1, {0, 0, 1}, jan1, {0, 0, 1}), 1);
    EXPECT_EQ(inRange(jan1, {0, 0, 0}, jan1, {0, 0, 0}), 42);
    EXPECT_EQ(inRange(jan1, {0, 0, 2}, jan1, {23, 0, 0}), 0);
    // The one record of that day is the logon with code 0, which is not in category 0x08.
    EXPECT_EQ(inRange({12, 31, 99}, {0, 0, 0}, {12, 31, 99}, {23, 59, 59}), 0);
}

// The records are out of time order on purpose: the earliest moment is in the last one, a second
// before BOB's, so taking the first record's time would fail. ALICE logs on twice but is listed
// once, and the leading space of " BOB" is dropped.
TEST_F(LogReaderTest, ScanFindsDistinctUsersAndTheEarliestMoment) {
    std::vector<uint8_t> log;
    appendBytes(log, record(0, {2001, 3, 1, 9, 0, 0}, {"ALICE"}));
    appendBytes(log, record(12, {2001, 3, 1, 9, 0, 5}, {"f"}));
    appendBytes(log, record(0, {1999, 7, 4, 8, 30, 0}, {" BOB"}));
    appendBytes(log, record(51, {2000, 1, 1, 0, 0, 0}, {"ALICE"}));
    appendBytes(log, record(58, {1999, 7, 4, 8, 29, 59}, {"CAROL", ""}));
    writeLog(logPath(), log);

    CTrelmark reader;
    std::string user;
    DATE_REC d;
    TIME_REC t;
    // Before a log is open, both scans return 0.
    EXPECT_EQ(reader.GetNextUniqUser(user), 0);
    EXPECT_EQ(reader.GetStartDateTime(&d, &t), 0);
    ASSERT_EQ(reader.OpenFile(logPath().c_str()), 1);
    std::vector<std::string> users;
    while (reader.GetNextUniqUser(user)) users.push_back(user);
    EXPECT_EQ(users, (std::vector<std::string>{"ALICE", "BOB", "CAROL"}));
    ASSERT_EQ(reader.GetStartDateTime(&d, &t), 1);
    EXPECT_EQ(d.year, 99);
    EXPECT_EQ(d.month, 7);
    EXPECT_EQ(d.day, 4);
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 29);
    EXPECT_EQ(t.second, 59);
    // The scan has read to the end.
    HV_AUDITINFO r;
    EXPECT_EQ(reader.ReadAuditRecord(&r), 0);

    // Opening again starts over.
    ASSERT_EQ(reader.OpenFile(logPath().c_str()), 1);
    EXPECT_EQ(reader.ReadAuditRecord(&r), 1);
    // 101 is 2001, the year of the first record in the file, so reading starts at the beginning
    // again and not at the earliest moment.
    EXPECT_EQ(r.date.year, 101);

    reader.CloseFile();
    EXPECT_EQ(reader.GetStartDateTime(&d, &t), 0);
    // A failed open leaves nothing to read, so the read below returns 0 as well.
    EXPECT_EQ(reader.OpenFile((root_.dir() / "missing.olg").c_str()), 0);
    EXPECT_EQ(reader.ReadAuditRecord(&r), 0);
}

TEST_F(LogReaderTest, EmptyLogHasNoUserAndAZeroStart) {
    writeLog(logPath(), {});
    CTrelmark reader;
    ASSERT_EQ(reader.OpenFile(logPath().c_str()), 1);
    std::string user;
    EXPECT_EQ(reader.GetNextUniqUser(user), 0);
    // Filled with ones so that the zeros checked below prove the call wrote both structures. With
    // no records it still returns 1, so a caller has to recognise an empty log by the zero month.
    DATE_REC d{1, 1, 1};
    TIME_REC t{1, 1, 1};
    EXPECT_EQ(reader.GetStartDateTime(&d, &t), 1);
    EXPECT_EQ(d.month, 0);
    EXPECT_EQ(t.hour, 0);
}
