/*
 * Checks CKVXDATE's conversion between local calendar fields and UTC seconds, its range checks,
 * and the short and public byte forms. Results depend on the process time zone, so the fixture
 * saves TZ and restores it after each test, and each test selects its zone before using a date.
 * The current time comes from a fake clock where a test needs it.
 */
#include "security-library/core/date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/win/clock.h"
#include "security-library/core/status.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

constexpr const char* kUtc = "UTC0";
// Central European time with daylight saving, written as a POSIX rule so the
// test needs no zone database.
constexpr const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";

class Date : public ::testing::Test {
  protected:
    void SetUp() override {
        // The text is copied into a string because a later setenv may invalidate the pointer
        // getenv returned. Whether TZ was set at all is kept apart, as unset and empty differ.
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) savedTz_ = tz;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library takes up a changed TZ only on tzset, so the restored zone needs this call
        // too.
        tzset();
    }
    static void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

  private:
    bool hadTz_ = false;
    std::string savedTz_;
};

// The flag counts as part of the date here, so round trips must preserve it as well.
bool sameDate(const tdKVXDATE& a, const tdKVXDATE& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.flag == b.flag;
}

}  // namespace

TEST_F(Date, LocalFieldsRoundTripInTwoZones) {
    struct Case {
        const char* zone;
        tdKVXDATE date;
        std::int64_t utcSeconds;
    };
    // Noon in Central European summer is 10:00 UTC, hence the 7200 subtracted. The last case gives
    // a negative time, which must count as a valid date and not as a failed conversion.
    const Case cases[] = {
        {kUtc, {2038, 12, 31, 23, 59, 59, 5}, 2177452799},
        {kCentral, {2038, 12, 31, 23, 59, 59, 5}, 2177452799 - 3600},  // winter: UTC+1
        {kUtc, {1997, 7, 1, 12, 0, 0, 0}, 867758400},
        {kCentral, {1997, 7, 1, 12, 0, 0, 0}, 867758400 - 7200},  // summer: UTC+2
        {kCentral, {1970, 1, 1, 0, 0, 0, 9}, -3600},              // before the epoch in UTC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.date.year) + "-" +
                     std::to_string(c.date.month));
        useZone(c.zone);
        CKVXDATE date;
        date.Set(c.date);
        EXPECT_EQ(date.Time(), c.utcSeconds);
        EXPECT_TRUE(sameDate(date.Get(), c.date));
    }
}

// Each case breaks one field of a valid date just past its limit; years run from 1970 to 2038. A
// refused Set must leave the earlier value in place.
TEST_F(Date, OutOfRangeFieldsAreRefused) {
    useZone(kUtc);
    const tdKVXDATE good{2000, 6, 15, 12, 30, 30, 0};
    struct Case {
        const char* what;
        tdKVXDATE date;
    };
    Case cases[] = {{"year 1969", good}, {"year 2039", good}, {"month 0", good},
                    {"month 13", good},  {"day 0", good},     {"day 32", good},
                    {"hour 24", good},   {"minute 60", good}, {"second 60", good}};
    cases[0].date.year = 1969;
    cases[1].date.year = 2039;
    cases[2].date.month = 0;
    cases[3].date.month = 13;
    cases[4].date.day = 0;
    cases[5].date.day = 32;
    cases[6].date.hour = 24;
    cases[7].date.minute = 60;
    cases[8].date.second = 60;

    CKVXDATE date;
    date.Set(good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = attempt([&] { date.Set(c.date); });
        EXPECT_TRUE(o.thrown) << "accepted";
        EXPECT_EQ(o.code, kValidate);
        EXPECT_EQ(o.reason, 2);
        EXPECT_TRUE(sameDate(date.Get(), good));
    }
}

// The day is checked against 31, not against the month's length. February 1997 has 28 days, so day
// 31 becomes 3 March, with the hour unchanged in both zones.
TEST_F(Date, DayPastTheMonthCarriesIntoTheNext) {
    for (const char* zone : {kUtc, kCentral}) {
        useZone(zone);
        CKVXDATE date;
        date.Set({1997, 2, 31, 10, 0, 0, 0});
        EXPECT_TRUE(sameDate(date.Get(), {1997, 3, 3, 10, 0, 0, 0})) << zone;
    }
}

// The clock stands at 23:00:30 UTC on 31 December 2000, already 2001 in the local zone, so the
// expected year shows that the local year is used. The 30 seconds come from the clock too.
TEST_F(Date, ShortDateTakesTheCurrentYearAndSecond) {
    useZone(kCentral);
    // 1 January 2001, 00:00:30 local time.
    osv::win::FakeClock clock(osv::win::WallTime(std::chrono::seconds(978307230 - 3600)));
    osv::win::ScopedClock scoped(clock);

    CKVXDATE date;
    const std::uint8_t stamp[4] = {12, 31, 23, 59};
    // Set beforehand to show that SetShort resets the flag to 0.
    date.SetFlag(7);
    date.SetShort(stamp);
    EXPECT_TRUE(sameDate(date.Get(), {2001, 12, 31, 23, 59, 30, 0}));
    std::uint8_t back[4];
    date.GetShort(back);
    EXPECT_EQ(std::memcmp(back, stamp, 4), 0);

    const std::uint8_t impossible[4] = {13, 1, 0, 0};
    EXPECT_THROW(date.SetShort(impossible), CKVXException);
}

TEST_F(Date, AssignmentKeepsTheFlagAndDifferenceHasASign) {
    useZone(kUtc);
    CKVXDATE earlier, later;
    earlier.Set({2000, 1, 1, 0, 0, 0, 3});
    later.Set({2000, 1, 2, 0, 0, 10, 4});
    // One day and ten seconds: 86400 + 10.
    EXPECT_EQ(later - earlier, 86410);
    EXPECT_EQ(earlier - later, -86410);

    CKVXDATE copy = later;  // a copy is the whole value
    EXPECT_EQ(copy.Flag(), 4);
    copy = earlier;  // assignment moves the time only
    EXPECT_EQ(copy.Time(), earlier.Time());
    EXPECT_EQ(copy.Flag(), 4);
}

// The year 2038 is 0x07F6, so F6 comes first and 07 second. The other fields take one byte each,
// with the flag last.
TEST_F(Date, PublicDateBytesAreLittleEndian) {
    const tdKVXDATE date{2038, 12, 31, 23, 59, 58, 0x80};
    std::uint8_t bytes[8];
    writePublicDate(date, bytes);
    const std::uint8_t expected[8] = {0xF6, 0x07, 12, 31, 23, 59, 58, 0x80};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    EXPECT_TRUE(sameDate(readPublicDate(bytes), date));
}
