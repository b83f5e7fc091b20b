/*
 * Tests the packing of civil times into the 16-bit DOS date and time words, and the conversion of
 * file times to and from them. The words hold local time, so the file-time test fixes TZ through
 * the scoped TimeZone helper. Values the words cannot express, and words that name no real time,
 * must give an empty result.
 */
#include "platform/win/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace osv::win;

namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        // The flag tells an unset TZ from an empty one, so the destructor can restore either.
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

// File times count steps of 100 nanoseconds from the start of 1601, so a second is ten million of
// them.
constexpr FileTime k2000 = 125911584000000000ULL;  // 2000-01-01 00:00:00 UTC
constexpr FileTime kSecond = 10000000;

}  // namespace

TEST(DosTime, PacksAndUnpacksTheWords) {
    struct Case {
        CivilTime t;
        std::uint16_t date, time;
    };
    // The date word is (year - 1980) * 512 + month * 32 + day: 44, 2 and 29 give 0x585D. The time
    // word is hour * 2048 + minute * 32 + second / 2: 13, 45 and 15 give 0x6DAF.
    const Case cases[] = {
        {{1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
        {{2107, 12, 31, 23, 59, 58}, 0xFF9F, 0xBF7D},
        {{2024, 2, 29, 13, 45, 30}, 0x585D, 0x6DAF},
        {{2000, 1, 1, 0, 0, 0}, 0x2821, 0x0000},
    };
    for (const Case& c : cases) {
        std::optional<DosDateTime> d = packDosDateTime(c.t);
        ASSERT_TRUE(d.has_value()) << c.t.year;
        EXPECT_EQ(d->date, c.date);
        EXPECT_EQ(d->time, c.time);
        EXPECT_EQ(unpackDosDateTime(*d), c.t);
    }
    // Odd seconds round down to the two-second step.
    EXPECT_EQ(packDosDateTime({2024, 2, 29, 13, 45, 31}), (DosDateTime{0x585D, 0x6DAF}));
}

TEST(DosTime, RefusesWhatTheWordsCannotHold) {
    // The year has seven bits, so 1980 to 2107 fit and the years on either side do not.
    const CivilTime outside[] = {
        {1979, 12, 31, 23, 59, 58}, {2108, 1, 1, 0, 0, 0},  {2023, 2, 29, 0, 0, 0},
        {2024, 2, 30, 0, 0, 0},     {2024, 4, 31, 0, 0, 0}, {2024, 1, 1, 24, 0, 0},
        {2024, 1, 1, 0, 60, 0},     {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
    };
    for (const CivilTime& t : outside)
        EXPECT_FALSE(packDosDateTime(t).has_value())
            << t.year << "-" << t.month << "-" << t.day << " " << t.hour;

    // The bit fields have room for more than a calendar or clock uses, so unpacking must check the
    // ranges, and the day against its month.
    const DosDateTime bad[] = {
        {0x0001, 0},       // month 0
        {0x01A1, 0},       // month 13
        {0x0020, 0},       // day 0
        {0x2A5E, 0},       // 2001-02-30
        {0x0021, 0x001E},  // 60 seconds
        {0x0021, 0x0780},  // 60 minutes
        {0x0021, 0xC000},  // hour 24
    };
    for (const DosDateTime& d : bad) {
        EXPECT_FALSE(unpackDosDateTime(d).has_value()) << std::hex << d.date << " " << d.time;
        EXPECT_FALSE(fileTimeFromDosDateTime(d).has_value());
    }
}

TEST(DosTime, FileTimesConvertThroughLocalTime) {
    {
        TimeZone utc("UTC0");
        EXPECT_EQ(dosDateTimeFromFileTime(k2000), (DosDateTime{0x2821, 0x0000}));
        // Three seconds pack as one two-second step, so the way back gives two seconds.
        EXPECT_EQ(dosDateTimeFromFileTime(k2000 + 3 * kSecond), (DosDateTime{0x2821, 0x0001}));
        EXPECT_EQ(fileTimeFromDosDateTime({0x2821, 0x0001}), k2000 + 2 * kSecond);
        // 7320 days before 2000 is 15 days before 1980 began.
        EXPECT_FALSE(dosDateTimeFromFileTime(k2000 - 20 * 366 * 86400 * kSecond).has_value());  // 1979
    }
    {
        // Central European time, without needing the time-zone database.
        TimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(dosDateTimeFromFileTime(k2000), (DosDateTime{0x2821, 0x0800}));  // 01:00 local
        EXPECT_EQ(fileTimeFromDosDateTime({0x2821, 0x0800}), k2000);
        // 2000-07-01 12:00 local is summer time: 10:00 UTC.
        const FileTime july = k2000 + (182LL * 86400 + 10 * 3600) * kSecond;
        // 182 days lead from 1 January to 1 July in the leap year 2000; noon is 12 * 2048, or
        // 0x6000.
        EXPECT_EQ(dosDateTimeFromFileTime(july), (DosDateTime{0x28E1, 0x6000}));
        EXPECT_EQ(fileTimeFromDosDateTime({0x28E1, 0x6000}), july);
    }
}
