/*
 * Exercises the exported date and time calls: day numbers, comparison, durations, and the
 * formatting and parsing that follow the regional settings. Those settings are one block for the
 * whole process, so tests that depend on them set it first and zero it at the end, through the
 * fixture or by hand. Tables of cases carry the expected return value beside the expected output,
 * because a refused call has rules for its output too: a date or time to be changed keeps its
 * value, and a text becomes empty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "audit-log-library/regional_settings.h"
#include "audit-log-library/trelmark.h"
#include "platform/win/profile.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::trelmark;
namespace chr = std::chrono;

namespace {

// The year is kept as years since 1900, so 2079 is stored as 179. Nothing is checked, which lets
// the tests build days such as 30 February.
DATE_REC date(int year, int month, int day) {
    return DATE_REC{static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                    static_cast<uint8_t>(year - 1900)};
}

DATETIME_INFO settings(int clock24, const char* timeSep, const char* am, const char* pm, int leadingZero,
                       int order, const char* dateSep) {
    // Starting from zero makes the bytes behind each NUL equal too, as whole blocks are compared
    // with memcmp. The texts passed in may have at most 4 bytes.
    DATETIME_INFO info{};
    info.clock24 = clock24;
    std::strcpy(info.timeSep, timeSep);
    std::strcpy(info.amSuffix, am);
    std::strcpy(info.pmSuffix, pm);
    info.leadingZero = leadingZero;
    info.dateOrder = static_cast<uint8_t>(order);
    std::strcpy(info.dateSep, dateSep);
    return info;
}

// Equal to the block that a profile without [Intl] entries gives; tests copy it and change the
// fields they are about.
const DATETIME_INFO kUs = settings(0, ":", "am", "pm", 0, 0, "/");

class DateTimeTest : public ::testing::Test {
  protected:
    void SetUp() override { setRegionalSettings(kUs); }
    // Back to the state before DateTimeInit, so that no settings leak into a test outside the
    // fixture.
    void TearDown() override { setRegionalSettings(DATETIME_INFO{}); }
};

}  // namespace

TEST(DateSerialize, FollowsItsFormula) {
    struct Case {
        int y, m, d, serial;
    };
    // A result of 0 means the date was refused: a day or month that does not exist, or a year past
    // 2098. The formula gives 31 December 1999 and 1 January 2000 the same 36922, so equal numbers
    // do not prove equal days.
    const Case cases[] = {
        {1900, 1, 1, 398},   {1980, 1, 1, 29617},  {1997, 12, 10, 36170}, {1999, 12, 31, 36922},
        {2000, 1, 1, 36922}, {2000, 3, 1, 36982},  {2098, 12, 31, 73081}, {1900, 2, 29, 0},
        {1900, 2, 28, 456},  {2000, 2, 29, 36981}, {2099, 1, 1, 0},       {1999, 13, 1, 0},
        {1999, 4, 31, 0},    {1999, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const DATE_REC d = date(c.y, c.m, c.d);
        EXPECT_EQ(DateSerialize(&d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    }
    // Year byte 199 stands for 2099, one past the last year accepted.
    const DATE_REC year199{1, 1, 199};
    EXPECT_EQ(DateSerialize(&year199), 0);
    EXPECT_EQ(DateSerialize(nullptr), 0);
}

TEST(DateHelpers, AgreeWithTheCalendarOverTheWholeRange) {
    // Every day from 1900 to 2098: weekday, month length, the next day by
    // DateDaysAdd, and the order of consecutive days.
    const chr::sys_days first = chr::year{1900} / 1 / 1;
    const chr::sys_days last = chr::year{2098} / 12 / 31;
    DATE_REC previous{};
    // The same time on both sides leaves the comparison to the dates.
    const TIME_REC noon{12, 0, 0};
    for (chr::sys_days day = first; day <= last; day += chr::days{1}) {
        const chr::year_month_day ymd{day};
        const DATE_REC d = date(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
        ASSERT_NE(DateSerialize(&d), 0);
        // The library's calendar is checked against that of std::chrono, where Sunday is 0 and
        // Saturday 6.
        ASSERT_EQ(DateDayOfWeek(&d), chr::weekday{day}.c_encoding())
            << int(ymd.year()) << "-" << unsigned(ymd.month());
        const unsigned monthLength = unsigned((ymd.year() / ymd.month() / chr::last).day());
        ASSERT_EQ(DateDaysInMonth(d.year, d.month), monthLength);
        // The first day has no predecessor, and previous is still all zero then.
        if (day != first) {
            ASSERT_EQ(DateTimeCompare(&d, &noon, &previous, &noon), 1);
            // Starting from yesterday, one added day must give today byte for byte, over month
            // ends, leap days and the turn of the century.
            DATE_REC next = previous;
            ASSERT_EQ(DateDaysAdd(&next, 1), 1);
            ASSERT_EQ(std::memcmp(&next, &d, sizeof d), 0);
        }
        previous = d;
    }
}

TEST(DateHelpers, DaysAdd) {
    struct Case {
        DATE_REC in;
        int days;
        int result;
        DATE_REC out;
    };
    // Leaving the range at either end returns 0 and keeps the date. From 1 January 1980 a hundred
    // years have 36525 days, 25 of them leap days, so 36524 lands on the last day of 2079. Adding
    // 0 to a valid date succeeds, while 30 February is refused before anything is added.
    const Case cases[] = {
        {date(1998, 12, 31), 1, 1, date(1999, 1, 1)},     {date(1900, 1, 1), -1, 0, date(1900, 1, 1)},
        {date(2000, 2, 28), 1, 1, date(2000, 2, 29)},     {date(1999, 3, 1), -1, 1, date(1999, 2, 28)},
        {date(1999, 12, 31), 0, 1, date(1999, 12, 31)},   {date(2098, 12, 31), 1, 0, date(2098, 12, 31)},
        {date(1980, 1, 1), 36524, 1, date(2079, 12, 31)}, {DATE_REC{2, 30, 99}, 1, 0, DATE_REC{2, 30, 99}},
    };
    for (const Case& c : cases) {
        DATE_REC d = c.in;
        EXPECT_EQ(DateDaysAdd(&d, c.days), c.result);
        EXPECT_EQ(std::memcmp(&d, &c.out, sizeof d), 0)
            << int(d.year) << "-" << int(d.month) << "-" << int(d.day);
    }
}

TEST(DateHelpers, LeapYearAndTimeValue) {
    // Takes the full year, unlike the year byte in DATE_REC. 1900 divides by 100 but not by 400
    // and is no leap year; 2000 divides by 400 and is one.
    EXPECT_EQ(IsLeapYear(1900), 0);
    EXPECT_EQ(IsLeapYear(2000), 1);
    EXPECT_EQ(IsLeapYear(1996), 1);
    EXPECT_EQ(IsLeapYear(1999), 0);
    const TIME_REC t{13, 5, 9};
    // Hour, minute and second fill the upper three bytes in that order, and the lowest is 0.
    // Comparing two values as numbers therefore orders the times: 13:04:59 gives 0x0D043B00, which
    // is less.
    EXPECT_EQ(WexUtil_TimeToDWORD(&t), 0x0D050900u);
    const TIME_REC earlier{13, 4, 59};
    EXPECT_LT(WexUtil_TimeToDWORD(&earlier), WexUtil_TimeToDWORD(&t));
}

TEST(DateTimeCompare, OrdersMomentsAcrossCenturiesAndYearEnds) {
    struct Case {
        DATE_REC d1;
        TIME_REC t1;
        DATE_REC d2;
        TIME_REC t2;
        int result;
    };
    // The date outweighs the time, so 23:59:59 on the last day of 1999 comes before midnight of
    // the next. An all-zero date is not refused here; it sorts before the first valid day.
    const Case cases[] = {
        {date(1997, 5, 1), {10, 0, 0}, date(1997, 5, 1), {10, 0, 0}, 0},
        {date(1997, 5, 1), {10, 0, 0}, date(1997, 5, 1), {9, 59, 59}, 1},
        {date(1999, 12, 31), {23, 59, 59}, date(2000, 1, 1), {0, 0, 0}, -1},
        {date(2023, 12, 31), {23, 0, 0}, date(2024, 1, 1), {1, 0, 0}, -1},
        {date(2005, 1, 1), {0, 0, 0}, date(1999, 1, 1), {0, 0, 0}, 1},
        {DATE_REC{}, {0, 0, 0}, date(1900, 1, 1), {0, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeCompare(&c.d1, &c.t1, &c.d2, &c.t2), c.result);
        // Swapping the two moments must flip the sign and leave 0 as it is.
        EXPECT_EQ(DateTimeCompare(&c.d2, &c.t2, &c.d1, &c.t1), -c.result);
    }
}

TEST(DateTimeDuration, BetweenTwoMoments) {
    struct Case {
        DATE_REC d1;
        TIME_REC t1;
        DATE_REC d2;
        TIME_REC t2;
        int days, hours, minutes, seconds;
    };
    // A started day does not count: from noon on the 10th to 11:00 on the 12th are 47 hours, so 1
    // day and 23 hours. The last pair spans 29 February 2000 and therefore gives 2 days.
    const Case cases[] = {
        {date(1997, 3, 10), {12, 0, 0}, date(1997, 3, 12), {11, 0, 0}, 1, 23, 0, 0},
        {date(1997, 3, 10), {12, 0, 0}, date(1997, 3, 11), {13, 0, 0}, 1, 1, 0, 0},
        {date(1997, 3, 10), {12, 0, 0}, date(1997, 3, 10), {12, 30, 15}, 0, 0, 30, 15},
        {date(1999, 12, 31), {22, 0, 0}, date(2000, 1, 1), {2, 0, 0}, 0, 4, 0, 0},
        {date(2000, 2, 28), {0, 0, 0}, date(2000, 3, 1), {0, 0, 0}, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DURATION_REC forward{}, backward{};
        // The return value carries the direction, -1 when the first moment is the earlier. The
        // duration itself has no sign, so both directions must fill in the same numbers.
        EXPECT_EQ(DateTimeDuration(&c.d1, &c.t1, &c.d2, &c.t2, &forward), -1);
        EXPECT_EQ(DateTimeDuration(&c.d2, &c.t2, &c.d1, &c.t1, &backward), 1);
        for (const DURATION_REC& d : {forward, backward}) {
            EXPECT_EQ(int(d.days), c.days);
            EXPECT_EQ(d.hours, c.hours);
            EXPECT_EQ(d.minutes, c.minutes);
            EXPECT_EQ(d.seconds, c.seconds);
        }
    }
}

TEST(DateTimeDuration, ParseAndAdd) {
    DURATION_REC d{};
    // Numbers are assigned from the right: a single one is seconds, four are days, hours, minutes
    // and seconds.
    EXPECT_EQ(DateTimeParseDuration("5", &d), 1);
    EXPECT_EQ(d.seconds, 5);
    EXPECT_EQ(d.minutes, 0);
    EXPECT_EQ(DateTimeParseDuration("1:02:03:04", &d), 1);
    EXPECT_EQ(int(d.days), 1);
    EXPECT_EQ(d.hours, 2);
    EXPECT_EQ(d.minutes, 3);
    EXPECT_EQ(d.seconds, 4);
    EXPECT_EQ(DateTimeParseDuration("", &d), 0);
    EXPECT_EQ(DateTimeParseDuration(nullptr, &d), 0);
    // With two numbers the 999 falls on the minutes and is out of range.
    EXPECT_EQ(DateTimeParseDuration("999:00", &d), 0);

    struct Case {
        DATE_REC d;
        TIME_REC t;
        DURATION_REC add;
        int result;
        DATE_REC outDate;
        TIME_REC outTime;
    };
    // In the first case 45 seconds carry through minute, hour, day, month and year. Forty days
    // from 30 January 2000 use 1 day of January and 29 of February, which leaves 10 March. One
    // hour past the end of 2098 is refused, and the date and the time both stay as they were.
    const Case cases[] = {
        {date(1999, 12, 31), {23, 59, 30}, {0, 0, 0, 45}, 1, date(2000, 1, 1), {0, 0, 15}},
        {date(2000, 1, 30), {10, 0, 0}, {40, 0, 0, 0}, 1, date(2000, 3, 10), {10, 0, 0}},
        {date(2000, 2, 29), {0, 0, 0}, {1, 23, 59, 59}, 1, date(2000, 3, 1), {23, 59, 59}},
        {date(2098, 12, 31), {23, 0, 0}, {0, 1, 0, 0}, 0, date(2098, 12, 31), {23, 0, 0}},
        {date(1999, 2, 29), {0, 0, 0}, {1, 0, 0, 0}, 0, date(1999, 2, 29), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        DATE_REC dd = c.d;
        TIME_REC tt = c.t;
        EXPECT_EQ(DateTimeAddDuration(&dd, &tt, &c.add), c.result);
        EXPECT_EQ(std::memcmp(&dd, &c.outDate, 3), 0)
            << int(dd.year) << "-" << int(dd.month) << "-" << int(dd.day);
        EXPECT_EQ(std::memcmp(&tt, &c.outTime, 3), 0) << int(tt.hour) << ":" << int(tt.minute);
    }
}

TEST_F(DateTimeTest, FormatsDatesInEachOrder) {
    struct Case {
        int order;
        const char* sep;
        DATE_REC d;
        const char* text;
    };
    // Order 0 puts the month first, 1 the day and 2 the year. Numbers are not padded, and the year
    // is cut to its last two digits, so 2005 prints as 5 and 2000 as 0.
    const Case cases[] = {
        {0, "/", date(1997, 12, 10), "12/10/97"}, {1, ".", date(1997, 12, 10), "10.12.97"},
        {2, "-", date(1997, 12, 10), "97-12-10"}, {0, "/", date(2005, 3, 4), "3/4/5"},
        {0, "/", date(2000, 1, 1), "1/1/0"},
    };
    char text[TRELMARK_DATE_TEXT_SIZE];
    for (const Case& c : cases) {
        DATETIME_INFO info = kUs;
        info.dateOrder = static_cast<uint8_t>(c.order);
        std::strcpy(info.dateSep, c.sep);
        setRegionalSettings(info);
        EXPECT_EQ(DateTimeFormatDate(&c.d, text), 1);
        EXPECT_STREQ(text, c.text);
    }
    const DATE_REC bad = date(1999, 2, 30);
    EXPECT_EQ(DateTimeFormatDate(&bad, text), 0);
    // The buffer still held the last case's text, so this shows that a refusal clears it.
    EXPECT_STREQ(text, "");
    DATETIME_INFO info = kUs;
    // 3 is the first value that names no order. The date is valid, so the settings alone cause the
    // refusal.
    info.dateOrder = 3;
    setRegionalSettings(info);
    const DATE_REC good = date(1999, 2, 3);
    EXPECT_EQ(DateTimeFormatDate(&good, text), 0);
}

TEST_F(DateTimeTest, FormatsTimesOnBothClocks) {
    struct Case {
        int clock24, leadingZero, withSeconds;
        TIME_REC t;
        const char* text;
    };
    // On the 12-hour clock both 0 and 12 print as 12, and the suffix tells them apart. On the
    // 24-hour clock the pm text follows morning hours as well, as in 07:08:09pm, and hour 24
    // prints as 0. The leading zero setting concerns the hour; minutes and seconds have two digits
    // either way.
    const Case cases[] = {
        {0, 0, 1, {0, 5, 9}, "12:05:09am"}, {0, 0, 0, {0, 5, 9}, "12:05am"},
        {0, 1, 1, {9, 5, 9}, "09:05:09am"}, {0, 0, 0, {12, 0, 0}, "12:00pm"},
        {0, 0, 0, {13, 30, 0}, "1:30pm"},   {0, 0, 0, {23, 59, 59}, "11:59pm"},
        {1, 0, 0, {13, 30, 0}, "13:30pm"},  {1, 1, 1, {7, 8, 9}, "07:08:09pm"},
        {1, 0, 0, {24, 0, 0}, "0:00pm"},
    };
    char text[TRELMARK_TIME_TEXT_SIZE];
    for (const Case& c : cases) {
        DATETIME_INFO info = kUs;
        info.clock24 = c.clock24;
        info.leadingZero = c.leadingZero;
        setRegionalSettings(info);
        EXPECT_EQ(DateTimeFormatTime(&c.t, text, c.withSeconds), 1);
        EXPECT_STREQ(text, c.text);
    }
    // Hour 24 was accepted above, so 25 is the first one refused; for minutes and seconds it is
    // 60.
    for (const TIME_REC bad : {TIME_REC{25, 0, 0}, TIME_REC{1, 60, 0}, TIME_REC{1, 0, 60}}) {
        EXPECT_EQ(DateTimeFormatTime(&bad, text, 1), 0);
        EXPECT_STREQ(text, "");
    }
}

TEST_F(DateTimeTest, ParsesDatesInEachOrderWithTheYearWindow) {
    struct Case {
        int order;
        const char* text;
        int result;
        int y, m, d;
    };
    // Years of one or two digits fall between 1980 and 2079: 80 gives 1980, 79 gives 2079 and 5
    // gives 2005. The date separator stays at a slash for all cases, yet dots and dashes are read
    // too. In order 2 the text 12-25 means month 25 and is refused, and a lone 5 lacks a day.
    const Case cases[] = {
        {0, "12/10/97", 1, 1997, 12, 10},
        {1, "10.12.97", 1, 1997, 12, 10},
        {2, "97-12-10", 1, 1997, 12, 10},
        {0, "3/4/05", 1, 2005, 3, 4},
        {0, "3/4/5", 1, 2005, 3, 4},
        {0, "1/1/80", 1, 1980, 1, 1},
        {0, "12/31/79", 1, 2079, 12, 31},
        {0, "2/29/2000", 1, 2000, 2, 29},
        {0, " 7 / 4 / 1999 ", 1, 1999, 7, 4},
        {0, "2/29/1900", 0, 0, 0, 0},
        {0, "13/1/97", 0, 0, 0, 0},
        // A missing number reads as 0: two numbers give the year 0 (2000).
        {0, "1/2", 1, 2000, 1, 2},
        {1, "25.12", 1, 2000, 12, 25},
        {2, "12-25", 0, 0, 0, 0},
        {0, "5", 0, 0, 0, 0},
        {0, "1/1/2099", 0, 0, 0, 0},
        {0, "", 0, 0, 0, 0},
        {0, "0/1/97", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DATETIME_INFO info = kUs;
        info.dateOrder = static_cast<uint8_t>(c.order);
        setRegionalSettings(info);
        // A value that no case expects, so a refused parse that wrote to the output would be
        // noticed.
        DATE_REC d{9, 9, 9};
        EXPECT_EQ(DateTimeParseDate(c.text, &d), c.result) << c.text;
        const DATE_REC want = c.result ? date(c.y, c.m, c.d) : DATE_REC{9, 9, 9};
        EXPECT_EQ(std::memcmp(&d, &want, 3), 0) << c.text;
    }
    // What the formatter writes, the parser reads back to the same date.
    for (int year : {1980, 1999, 2000, 2009, 2079}) {
        const DATE_REC d = date(year, 6, 15);
        char text[TRELMARK_DATE_TEXT_SIZE];
        DATE_REC back{};
        ASSERT_EQ(DateTimeFormatDate(&d, text), 1);
        ASSERT_EQ(DateTimeParseDate(text, &back), 1);
        EXPECT_EQ(std::memcmp(&d, &back, 3), 0) << text;
    }
}

TEST_F(DateTimeTest, ParsesTimesOnBothClocks) {
    struct Case {
        int clock24;
        const char* text;
        int result;
        TIME_REC t;
    };
    // With a suffix, 12am is hour 0, 12:15pm stays at 12 and 1:30pm becomes 13:30. On the 24-hour
    // clock the suffix changes nothing, so 1:30pm is 1:30. Hour 24 reads as midnight. An unknown
    // suffix is refused after seconds, but passes after minutes.
    const Case cases[] = {
        {0, "12am", 1, {0, 0, 0}},
        {0, "12 AM", 1, {0, 0, 0}},
        {0, "1:30pm", 1, {13, 30, 0}},
        {0, "1:30 PM", 1, {13, 30, 0}},
        {0, "12:15pm", 1, {12, 15, 0}},
        {0, "11:59:58 pm", 1, {23, 59, 58}},
        {0, "9:05", 1, {9, 5, 0}},
        {0, "9:05:07", 1, {9, 5, 7}},
        {0, "9:05:07 xm", 0, {}},
        // After the minutes, text that is not a suffix is skipped when no
        // seconds follow.
        {0, "9:05 xm", 1, {9, 5, 0}},
        {0, "1:30 then", 1, {1, 30, 0}},
        {0, "25:00", 0, {}},
        {0, "24:00", 1, {0, 0, 0}},
        {0, "10:60", 0, {}},
        // A text without digits reads as midnight.
        {0, "", 1, {0, 0, 0}},
        {0, "am", 1, {0, 0, 0}},
        {1, "none", 1, {0, 0, 0}},
        {1, "13:45:01", 1, {13, 45, 1}},
        {1, "7", 1, {7, 0, 0}},
        {1, "1:30pm", 1, {1, 30, 0}},
        {1, "13:30:05 pm", 1, {13, 30, 5}},
        {1, "23:59:60", 0, {}},
    };
    for (const Case& c : cases) {
        DATETIME_INFO info = kUs;
        info.clock24 = c.clock24;
        setRegionalSettings(info);
        // Again a marker, here to show that a refused time is not written.
        TIME_REC t{7, 7, 7};
        EXPECT_EQ(DateTimeParseTime(c.text, &t), c.result) << c.text;
        const TIME_REC want = c.result ? c.t : TIME_REC{7, 7, 7};
        EXPECT_EQ(std::memcmp(&t, &want, 3), 0) << c.text << " " << int(t.hour) << ":" << int(t.minute);
    }
}

TEST(RegionalSettings, ReadFromIntlWithDefaultsAndCutFields) {
    // Both lookups hand back the default they are given, as a profile without the keys would.
    const IntlSection empty{[](const char*, int fallback) { return fallback; },
                            [](const char*, const char* fallback) { return std::string(fallback); }};
    const DATETIME_INFO defaults = readRegionalSettings(empty);
    EXPECT_EQ(int(defaults.clock24), 0);
    EXPECT_STREQ(defaults.timeSep, ":");
    EXPECT_STREQ(defaults.amSuffix, "am");
    EXPECT_STREQ(defaults.pmSuffix, "pm");
    EXPECT_EQ(int(defaults.leadingZero), 0);
    EXPECT_EQ(defaults.dateOrder, 0);
    EXPECT_STREQ(defaults.dateSep, "/");

    // The answer is 2 for numbers other than iDate, which shows that both switches are reduced to
    // 1.
    const IntlSection german{[](const char* key, int) { return std::string(key) == "iDate" ? 1 : 2; },
                             [](const char* key, const char*) {
                                 return std::string(key) == "s1159" ? std::string("vorm.")
                                                                    : std::string("\xC3\xA4\xC3\xA4\xC3\xA4");
                             }};
    const DATETIME_INFO info = readRegionalSettings(german);
    EXPECT_EQ(int(info.clock24), 1);
    EXPECT_EQ(int(info.leadingZero), 1);
    EXPECT_EQ(info.dateOrder, 1);
    // Four bytes fit before the NUL, so the fifth one, the dot, is lost.
    EXPECT_STREQ(info.amSuffix, "vorm");
    // Three two-byte letters make 6 bytes; two of them fill the 4 available.
    EXPECT_STREQ(info.timeSep, "\xC3\xA4\xC3\xA4");  // never half a character

    DATETIME_INFO out;
    setRegionalSettings(info);
    EXPECT_EQ(DateTimeGetInfo(&out), 1);
    EXPECT_EQ(std::memcmp(&out, &info, sizeof out), 0);
    EXPECT_EQ(DateTimeGetInfo(nullptr), 0);
    setRegionalSettings(DATETIME_INFO{});
}

TEST(RegionalSettings, DateTimeInitReadsWinIni) {
    osv::testing::TempRoot root;
    ASSERT_TRUE(osv::win::writeProfileString("Intl", "iDate", "1"));
    ASSERT_TRUE(osv::win::writeProfileString("Intl", "sDate", "."));
    ASSERT_TRUE(osv::win::writeProfileString("Intl", "iTime", "1"));
    // Set to nothing on purpose, to tell an empty entry from a missing one.
    ASSERT_TRUE(osv::win::writeProfileString("Intl", "s2359", ""));
    ASSERT_EQ(DateTimeInit(), 1);
    const DATE_REC d = date(2004, 2, 29);
    const TIME_REC t{7, 5, 0};
    char text[TRELMARK_TIME_TEXT_SIZE];
    ASSERT_EQ(DateTimeFormatDate(&d, text), 1);
    EXPECT_STREQ(text, "29.2.4");
    ASSERT_EQ(DateTimeFormatTime(&t, text, 0), 1);
    // The empty pm text is kept and not replaced by the default, so nothing follows the time on
    // the 24-hour clock.
    EXPECT_STREQ(text, "7:05");
    DATE_REC back{};
    // The parser accepts the leading zero and the four-digit year, though the formatter writes
    // neither.
    ASSERT_EQ(DateTimeParseDate("29.02.2004", &back), 1);
    EXPECT_EQ(std::memcmp(&back, &d, 3), 0);
    setRegionalSettings(DATETIME_INFO{});
}

TEST(RegionalSettings, WithoutIntlInWinIniTheBlockTakesItsOwnDefaults) {
    osv::testing::TempRoot root;
    // The temporary root starts without [Intl] entries, so the call succeeds on defaults alone.
    ASSERT_EQ(DateTimeInit(), 1);
    DATETIME_INFO info;
    ASSERT_EQ(DateTimeGetInfo(&info), 1);
    // Compares the whole block, including the bytes behind the short texts, which must therefore
    // be zero.
    EXPECT_EQ(std::memcmp(&info, &kUs, sizeof info), 0);
    EXPECT_STREQ(info.amSuffix, "am");
    EXPECT_STREQ(info.pmSuffix, "pm");
    const TIME_REC t{13, 5, 0};
    char text[TRELMARK_TIME_TEXT_SIZE];
    ASSERT_EQ(DateTimeFormatTime(&t, text, 0), 1);
    EXPECT_STREQ(text, "1:05pm");

    // A WIN.INI whose [Intl] names other keys only.
    ASSERT_TRUE(osv::win::writeProfileString("Intl", "sCountry", "United States"));
    // Defaults apply key by key: a section that exists but lacks these keys must give the same
    // block as none.
    ASSERT_EQ(DateTimeInit(), 1);
    ASSERT_EQ(DateTimeGetInfo(&info), 1);
    EXPECT_EQ(std::memcmp(&info, &kUs, sizeof info), 0);
    setRegionalSettings(DATETIME_INFO{});
}
