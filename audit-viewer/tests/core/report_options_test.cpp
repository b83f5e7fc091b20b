// The Report Options dialog's start and the conversion of its values into the
// report's filter.
#include "audit-viewer/report_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audit-viewer/testing/audit_log_writer.h"
#include "platform/win/profile.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;
namespace fs = std::filesystem;

namespace {

// A valid baseline that each test changes in one or two places, so a refusal or a changed result
// can be traced to the value under test. The five record boxes are not set here and keep the
// struct's own initial values, which EachBoxGivesItsFlag expects to be on.
ReportOptionsValues defaults() {
    ReportOptionsValues v;
    v.user = "All Users";
    v.startDate = "5/1/21";
    v.startTime = "8:00am";
    v.endDate = "5/2/21";
    v.endTime = "11:59pm";
    return v;
}

class ReportOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(DateTimeInit(), 1); }
    // Runs DateTimeInit again after the write, so that the conversions that follow work with the
    // new setting. A failed ASSERT here leaves only this helper, not the test that called it.
    void setIntl(const char* key, const char* value) {
        ASSERT_TRUE(osv::win::writeProfileString("Intl", key, value));
        ASSERT_EQ(DateTimeInit(), 1);
    }
    // gtest builds a new fixture object for each test, so both members are made afresh and already
    // exist when SetUp runs.
    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
};

TEST_F(ReportOptionsTest, EachBoxGivesItsFlag) {
    struct Case {
        bool ReportOptionsValues::*box;
        int flag;
    } cases[] = {{&ReportOptionsValues::logon, 0x01},
                 {&ReportOptionsValues::violations, 0x02},
                 {&ReportOptionsValues::programs, 0x04},
                 {&ReportOptionsValues::updates, 0x08},
                 {&ReportOptionsValues::screenLock, 0x10}};
    for (const Case& c : cases) {
        ReportOptionsValues v = defaults();
        // All five must be cleared first: the defaults have them on, and any box left on would add
        // its bit to the one being checked.
        v.logon = v.violations = v.programs = v.updates = v.screenLock = false;
        v.*(c.box) = true;
        RepOptStruct f;
        ASSERT_EQ(OptionsToFilter(v, f), OptionsField::None);
        EXPECT_EQ(f.flags, c.flag);
    }
    // With every box on the bits add up: 0x01 + 0x02 + 0x04 + 0x08 + 0x10 = 0x1F. Bit 0x20 stays
    // clear because the user is "All Users".
    RepOptStruct f;
    ASSERT_EQ(OptionsToFilter(defaults(), f), OptionsField::None);
    EXPECT_EQ(f.flags, 0x1F);
}

// The comparison respects case and trailing spaces, so "All Users " counts as the name of one user
// and sets bit 0x20. The text is copied into userName in both cases, which means the flag and not
// the name tells whether the report is limited to one user.
TEST_F(ReportOptionsTest, OnlyTheExactTextAllUsersMeansEveryUser) {
    struct Case {
        const char* user;
        bool oneUser;
    } cases[] = {
        {"All Users", false}, {"all users", true}, {"ALL USERS", true}, {"All Users ", true}, {"bob", true}};
    for (const Case& c : cases) {
        ReportOptionsValues v = defaults();
        v.user = c.user;
        RepOptStruct f;
        ASSERT_EQ(OptionsToFilter(v, f), OptionsField::None);
        EXPECT_EQ((f.flags & 0x20) != 0, c.oneUser) << c.user;
        EXPECT_EQ(f.userName, c.user);
    }
}

// Typed seconds are dropped and the range is widened to full minutes: 8:00:45am becomes 8:00:00
// and 11:59:10pm becomes 23:59:59. Years count from 1900, so "21" gives 121.
TEST_F(ReportOptionsTest, TheRangeCoversWholeMinutes) {
    ReportOptionsValues v = defaults();
    v.startTime = "8:00:45am";
    v.endTime = "11:59:10pm";
    RepOptStruct f;
    ASSERT_EQ(OptionsToFilter(v, f), OptionsField::None);
    EXPECT_EQ(f.startDate.month, 5);
    EXPECT_EQ(f.startDate.day, 1);
    EXPECT_EQ(f.startDate.year, 121);
    EXPECT_EQ(f.startTime.hour, 8);
    EXPECT_EQ(f.startTime.minute, 0);
    EXPECT_EQ(f.startTime.second, 0);
    EXPECT_EQ(f.endDate.day, 2);
    EXPECT_EQ(f.endTime.hour, 23);
    EXPECT_EQ(f.endTime.minute, 59);
    EXPECT_EQ(f.endTime.second, 59);
}

// iDate picks the order of the parts: "0" is month-day-year, "1" day-month-year and "2"
// year-month-day. All three texts mean December 31, 1998. Here "98" stays 98 while "21" elsewhere
// becomes 121, so two-digit years are split between the two centuries.
TEST_F(ReportOptionsTest, DatesReadInEachRegionalOrder) {
    struct Case {
        const char* order;
        const char* text;
    } cases[] = {{"0", "12/31/98"}, {"1", "31/12/98"}, {"2", "98/12/31"}};
    for (const Case& c : cases) {
        setIntl("iDate", c.order);
        ReportOptionsValues v = defaults();
        v.startDate = c.text;
        v.endDate = c.text;
        RepOptStruct f;
        ASSERT_EQ(OptionsToFilter(v, f), OptionsField::None) << c.order;
        EXPECT_EQ(f.startDate.month, 12) << c.order;
        EXPECT_EQ(f.startDate.day, 31) << c.order;
        EXPECT_EQ(f.startDate.year, 98) << c.order;
    }
}

// 12am is hour 0 and 12pm stays 12; other pm hours gain 12, so 1:05pm is 13:05. A time without a
// suffix is read on the 24-hour clock.
TEST_F(ReportOptionsTest, TheTwelveHourClockReadsItsSuffixes) {
    struct Case {
        const char* text;
        int hour, minute;
    } cases[] = {
        {"12:00am", 0, 0}, {"12:30pm", 12, 30}, {"1:05pm", 13, 5}, {"11:59pm", 23, 59}, {"13:15", 13, 15}};
    for (const Case& c : cases) {
        ReportOptionsValues v = defaults();
        v.startTime = c.text;
        RepOptStruct f;
        ASSERT_EQ(OptionsToFilter(v, f), OptionsField::None) << c.text;
        EXPECT_EQ(f.startTime.hour, c.hour) << c.text;
        EXPECT_EQ(f.startTime.minute, c.minute) << c.text;
    }
}

TEST_F(ReportOptionsTest, TextsThatAreNoDateOrTimeAreRefusedAndChangeNothing) {
    struct Case {
        std::string ReportOptionsValues::*field;
        const char* text;
        OptionsField refused;
    } cases[] = {
        {&ReportOptionsValues::startDate, "", OptionsField::StartDate},
        {&ReportOptionsValues::startDate, "2/30/21", OptionsField::StartDate},
        {&ReportOptionsValues::startDate, "13/1/21", OptionsField::StartDate},
        {&ReportOptionsValues::startDate, "tomorrow", OptionsField::StartDate},
        {&ReportOptionsValues::startTime, "25:00", OptionsField::StartTime},
        {&ReportOptionsValues::startTime, "10:61", OptionsField::StartTime},
        {&ReportOptionsValues::endDate, "1/32/21", OptionsField::EndDate},
        {&ReportOptionsValues::endTime, "9:99pm", OptionsField::EndTime},
    };
    for (const Case& c : cases) {
        ReportOptionsValues v = defaults();
        // Only this one field is spoiled, so the returned OptionsField has to name it. "13/1/21"
        // fails because the month comes first here, and "2/30/21" because February has no such
        // day.
        v.*(c.field) = c.text;
        RepOptStruct f;
        // These marks show a partial write: 0x40 lies outside the bits the boxes and the user
        // choice set, so a refused conversion that had already stored flags or a name would be
        // noticed.
        f.userName = "untouched";
        f.flags = 0x40;
        EXPECT_EQ(OptionsToFilter(v, f), c.refused) << c.text;
        EXPECT_EQ(f.userName, "untouched") << c.text;
        EXPECT_EQ(f.flags, 0x40) << c.text;
    }
}

// The start comes from the earliest record, not the first one written, and the end from the clock,
// not from the last record. Users are listed once each in order of first appearance, so bob
// precedes Ann despite his second logon.
TEST_F(ReportOptionsTest, StartsWithTheUsersAndTheEarliestRecordUpToTodaysLastMinute) {
    {
        AuditLogWriter w;
        w.at({2021, 5, 2, 9, 30, 0});
        w.logon("bob");
        w.at({2021, 5, 1, 8, 15, 40});  // earlier than the record before it
        w.logon("Ann");
        w.at({2021, 5, 3, 7, 0, 0});
        w.logon("bob");
        w.add(27, "x");
        ASSERT_TRUE(w.flush());
    }
    AuditLogWriter today;  // the clock says 2022-02-03
    today.at({2022, 2, 3, 14, 0, 0});
    const auto start = initReportOptions();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->users, (std::vector<std::string>{"bob", "Ann"}));
    EXPECT_EQ(start->values.user, "All Users");
    EXPECT_EQ(start->values.startDate, "5/1/21");
    // The record's 40 seconds are not shown. Read back, 8:15am becomes 8:15:00, so the record at
    // 8:15:40 still falls inside the range.
    EXPECT_EQ(start->values.startTime, "8:15am");
    EXPECT_EQ(start->values.endDate, "2/3/22");
    EXPECT_EQ(start->values.endTime, "11:59pm");
    EXPECT_TRUE(start->values.logon && start->values.violations && start->values.programs &&
                start->values.screenLock && start->values.updates);
    // Feeds the start values straight back through the conversion, since a dialog accepted without
    // edits must not be refused.
    RepOptStruct f;
    EXPECT_EQ(OptionsToFilter(start->values, f), OptionsField::None);
    EXPECT_TRUE(boxes.shown().empty());
}

// A log file of zero bytes opens but has no earliest record to start from, so the start falls back
// to the clock's date at 12:00am.
TEST_F(ReportOptionsTest, AnEmptyLogStartsTodayAtMidnightSoTheDefaultsAlwaysRead) {
    { std::ofstream(auditLogPath(), std::ios::binary); }
    AuditLogWriter today;
    today.at({2022, 2, 3, 14, 0, 0});
    const auto start = initReportOptions();
    ASSERT_TRUE(start.has_value());
    EXPECT_TRUE(start->users.empty());
    EXPECT_EQ(start->values.startDate, "2/3/22");
    EXPECT_EQ(start->values.startTime, "12:00am");
    RepOptStruct f;
    EXPECT_EQ(OptionsToFilter(start->values, f), OptionsField::None);
}

TEST_F(ReportOptionsTest, ALogThatCannotBeOpenedGivesNoStart) {
    // Removing the whole directory leaves no log to open. Unlike the empty log, which still yields
    // values, this gives an empty optional, so callers must check the result before using it.
    fs::remove_all(fs::path(auditLogPath()).parent_path());
    EXPECT_FALSE(initReportOptions().has_value());
}

}  // namespace
