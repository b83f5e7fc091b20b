// The order of report rows in each column, ties included.
#include "audit-viewer/compare_audit_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audit-viewer/column_ids.h"

using namespace osv::tesslor;

namespace {

// A case names only the fields it is about; the rest are equal in both rows and cannot decide the
// result. Designated initializers must follow the order of the members, so moving a member here
// breaks the table below.
struct Row {
    const char* user = "alice";
    int code = 0;
    int success = 1;
    DATE_REC date{1, 1, 120};
    TIME_REC time{10, 0, 0};
    const char* data1 = "";
    const char* data2 = "";
};

// The record starts zeroed and strncpy copies at most one byte less than each field holds, so
// every text keeps its terminator and a longer one is cut. The code is narrowed to a byte, which
// suits table codes from 0 to 255.
HV_AUDITINFO recordOf(const Row& r) {
    HV_AUDITINFO out{};
    std::strncpy(out.user, r.user, sizeof out.user - 1);
    out.code = static_cast<std::uint8_t>(r.code);
    out.success = r.success;
    out.date = r.date;
    out.time = r.time;
    std::strncpy(out.data1, r.data1, sizeof out.data1 - 1);
    std::strncpy(out.data2, r.data2, sizeof out.data2 - 1);
    out.valid = 1;
    return out;
}

// Only the sign of a comparison has a meaning, so results are reduced to -1, 0 or 1 before they
// are compared.
int sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Row a has the lower key, 0, so a full tie expects -1: log order breaks it. No case expects 0, as
// two rows with different keys are never equal.
struct CompareCase {
    const char* what;
    std::uint32_t column;
    Row a;
    Row b;
    int expected;  // of a (row key 0) against b (row key 1)
};

class CompareAuditRowsTest : public ::testing::TestWithParam<CompareCase> {};

// Compares each pair in both directions, then a row with itself. For "ALICE" in 2021 against
// "alice" in 2020 the names tie without regard to case, the later moment puts a after b, and the
// answer is 1; swapped, it is -1. In the time column the date plays no part: 9:59:59 in 2021 comes
// before 10:00:00 in 1999, and equal times go straight to log order.
TEST_P(CompareAuditRowsTest, OrdersAsTheReportSortsAndBothWaysAgree) {
    const CompareCase& c = GetParam();
    const HV_AUDITINFO a = recordOf(c.a), b = recordOf(c.b);
    EXPECT_EQ(sign(compareAuditRecords(a, 0, b, 1, c.column)), c.expected) << c.what;
    // The same rows asked the other way round give the opposite answer: an
    // ordering a sort can rely on.
    EXPECT_EQ(sign(compareAuditRecords(b, 1, a, 0, c.column)), -c.expected) << c.what;
    // Any row equals itself.
    EXPECT_EQ(compareAuditRecords(a, 0, a, 0, c.column), 0) << c.what;
}

// The three dates share month and day, so only the year decides between them. Years count from
// 1900, hence 99, 120 and 121. Compared by their last two digits, 1999 would wrongly come after
// 2020.
constexpr DATE_REC k1999{5, 1, 99};
constexpr DATE_REC k2020{5, 1, 120};
constexpr DATE_REC k2021{5, 1, 121};

// clang-format off
const CompareCase kCases[] = {
    {"user names ignore case, then the moment decides", kColumnUser,
     {.user = "ALICE", .date = k2021}, {.user = "alice", .date = k2020}, 1},
    {"user names ignore case beyond ASCII", kColumnUser,
     {.user = "ÖLAF", .date = k2020}, {.user = "ölaf", .date = k2021}, -1},
    {"user names by letters", kColumnUser, {.user = "bob"}, {.user = "Alice"}, 1},
    {"equal users at one moment keep their log order", kColumnUser, {.user = "Bob"}, {.user = "bob"}, -1},
    {"activities by their texts, not their codes", kColumnActivity, {.code = 48}, {.code = 0}, -1},
    {"activity texts are case-sensitive bytes: \"DOS\" before \"Decrypt\"", kColumnActivity,
     {.code = 7}, {.code = 28}, -1},
    {"codes without a name are equal, then the date", kColumnActivity,
     {.code = 59, .date = k2020}, {.code = 54, .date = k2021}, -1},
    {"codes without a name at one moment keep their log order", kColumnActivity,
     {.code = 100}, {.code = 54}, -1},
    {"two codes of one name are equal", kColumnActivity,
     {.code = 29, .date = k2021}, {.code = 8, .date = k2020}, 1},
    {"Failure before Success", kColumnStatus, {.success = 1}, {.success = 0}, 1},
    {"equal status, then the moment", kColumnStatus,
     {.success = 0, .time = {11, 0, 0}}, {.success = 0, .time = {9, 0, 0}}, 1},
    {"dates by the moment", kColumnDate, {.date = k2021, .time = {1, 0, 0}}, {.date = k2020, .time = {23, 0, 0}}, 1},
    {"dates of the 1900s before those of the 2000s", kColumnDate, {.date = k1999}, {.date = k2020}, -1},
    {"one moment keeps its log order", kColumnDate, {.user = "zed"}, {.user = "amy"}, -1},
    {"seconds count in a date", kColumnDate, {.time = {10, 0, 1}}, {.time = {10, 0, 0}}, 1},
    {"earlier times of day first whatever the dates", kColumnTime,
     {.date = k2021, .time = {9, 59, 59}}, {.date = k1999, .time = {10, 0, 0}}, -1},
    {"equal times keep their log order, whatever the dates", kColumnTime,
     {.date = k2021, .time = {10, 0, 0}}, {.date = k1999, .time = {10, 0, 0}}, -1},
    {"data texts ignore case", kColumnData1,
     {.date = k2020, .data1 = "C:/Work/Plan.TXT"}, {.date = k1999, .data1 = "c:/work/plan.txt"}, 1},
    {"data texts by letters", kColumnData1, {.data1 = "b"}, {.data1 = "A"}, 1},
    {"an empty text first", kColumnData2, {.data2 = "a"}, {.data2 = ""}, 1},
    {"data 2 ignores case beyond ASCII", kColumnData2,
     {.date = k2021, .data2 = "ÉCLAIR"}, {.date = k2020, .data2 = "éclair"}, 1},
    {"an unknown id: the moment, then log order", 4096, {.user = "zed", .date = k2020}, {.user = "amy", .date = k2021}, -1},
    {"an unknown id at one moment: log order", 0, {.user = "zed"}, {.user = "amy"}, -1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Columns, CompareAuditRowsTest, ::testing::ValuesIn(kCases));

// The two records are the same object, so only the keys 3 and 8 can decide. Every default column
// must end in that tie-break; one that returned 0 would leave the order of equal rows to the sort
// algorithm.
TEST(CompareAuditRows, EqualRowsKeepTheirLogOrderInEveryColumn) {
    // The empty braces make a Row of defaults.
    const HV_AUDITINFO r = recordOf({});
    for (std::uint32_t column : kDefaultColumns) {
        EXPECT_LT(compareAuditRecords(r, 3, r, 8, column), 0) << column;
        EXPECT_GT(compareAuditRecords(r, 8, r, 3, column), 0) << column;
    }
}

}  // namespace
