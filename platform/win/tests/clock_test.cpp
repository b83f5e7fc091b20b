/*
 * Tests the clock layer: tick counts, wall time, and the conversions between moments and
 * broken-down UTC or local times. ScopedClock puts a FakeClock behind the free functions for one
 * block, so most expectations are exact; tests on real or running clocks use bounds instead.
 * ScopedTz sets the process's time zone in the same scoped way, for the tests that depend on
 * daylight saving rules.
 */
#include "platform/win/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using osv::win::FakeClock;
using osv::win::ScopedClock;
using osv::win::SystemTime;
using osv::win::WallTime;
namespace win = osv::win;

namespace osv::win {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of SystemTime; failed comparisons then print readable times.
void PrintTo(const SystemTime& t, std::ostream* os) {
    *os << t.year << "-" << t.month << "-" << t.day << " (" << t.dayOfWeek << ") " << t.hour << ":"
        << t.minute << ":" << t.second << "." << t.milliseconds;
}
}  // namespace osv::win

namespace {

WallTime utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
    return WallTime{std::chrono::sys_days{std::chrono::year{y} / m / d}} + std::chrono::hours{hh} +
           std::chrono::minutes{mm} + std::chrono::seconds{ss} + std::chrono::milliseconds{ms};
}

// Sets TZ for one test; POSIX rule strings need no time-zone database.
class ScopedTz {
  public:
    // Copies the old value before setenv, which may invalidate the pointer from getenv. The C
    // library picks up the new zone at tzset.
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Empty when TZ was not set, which differs from TZ set to an empty string: the destructor
    // unsets it in the first case only.
    std::optional<std::string> saved_;
};

}  // namespace

TEST(Clock, RealClockIsMonotonicAndAgreesWithItsTimeZone) {
    std::uint64_t before = win::tickCount64();
    std::this_thread::sleep_for(20ms);
    std::uint64_t after = win::tickCount64();
    // Only a lower bound, since a sleep may last longer than asked.
    EXPECT_GE(after - before, 20u);
    std::uint32_t low = win::tickCount();
    // The unsigned difference stays small even if the low 32 bits wrap between the two readings.
    EXPECT_LE(low - static_cast<std::uint32_t>(after), 1000u);  // the low 32 bits of the same count

    // POSIX offsets count westward, so CET-1 is one hour ahead of UTC. Summer time runs from the
    // last Sunday of March to the last Sunday of October, hence 3600 seconds in January and 7200
    // in July.
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(win::realClock().utcOffset(utc(1999, 1, 15, 12)), 3600s);
    EXPECT_EQ(win::realClock().utcOffset(utc(1999, 7, 15, 12)), 7200s);
    // Local time of the real clock is what the C library makes of the same moment.
    WallTime t = win::now();
    // Both breakdowns start from the one reading t, so a second passing between them cannot make
    // the test fail.
    time_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    tm expected{};
    ASSERT_TRUE(::localtime_r(&secs, &expected));
    SystemTime local = win::toLocalTime(t);
    // The C library counts years from 1900 and months from 0; SystemTime holds the full year and
    // months from 1.
    EXPECT_EQ(local.year, expected.tm_year + 1900);
    EXPECT_EQ(local.month, expected.tm_mon + 1);
    EXPECT_EQ(local.day, expected.tm_mday);
    EXPECT_EQ(local.dayOfWeek, expected.tm_wday);
    EXPECT_EQ(local.hour, expected.tm_hour);
    EXPECT_EQ(local.minute, expected.tm_min);
    EXPECT_EQ(local.second, expected.tm_sec);
}

TEST(Clock, FakeClockHoldsTimeAndBreaksItDown) {
    FakeClock fake(utc(1997, 12, 10, 23, 30, 15, 250), 5000);
    ScopedClock scope(fake);
    fake.setUtcOffset(2h);

    // The fields run year, month, day of week, day: 3 is the weekday counted from Sunday as 0, and
    // 10 the day of the month.
    EXPECT_EQ(win::utcTime(), (SystemTime{1997, 12, 3, 10, 23, 30, 15, 250}));  // a Wednesday
    // Local time passes midnight into Thursday the 11th.
    EXPECT_EQ(win::localTime(), (SystemTime{1997, 12, 4, 11, 1, 30, 15, 250}));
    EXPECT_EQ(win::tickCount(), 5000u);
    EXPECT_EQ(win::tickCount(), 5000u);  // it stands still

    fake.advance(90min);
    // 23:30:15 and 90 minutes make 01:00:15 on the next day. The tick count moves by the same
    // 5,400,000 ms.
    EXPECT_EQ(win::utcTime().hour, 1);
    EXPECT_EQ(win::utcTime().day, 11);
    EXPECT_EQ(win::tickCount64(), 5000u + 90 * 60 * 1000);
}

TEST(Clock, TickCountWrapsAtThirtyTwoBits) {
    FakeClock fake;
    ScopedClock scope(fake);
    fake.setTicks(0xFFFFFFF0u);
    std::uint32_t before = win::tickCount();
    fake.advance(32ms);
    // 0xFFFFFFF0 plus 32 is 0x100000010; the 32-bit count keeps 0x10 while the 64-bit one keeps
    // the carry.
    EXPECT_EQ(win::tickCount(), 0x10u);
    EXPECT_EQ(win::tickCount64(), 0x100000010u);
    // Elapsed time by unsigned difference stays right across the wrap.
    EXPECT_EQ(static_cast<std::uint32_t>(win::tickCount() - before), 32u);
}

TEST(Clock, FakeClockAdvancesOnEachReadingOrWithRealTime) {
    FakeClock fake(utc(2000, 1, 1));
    ScopedClock scope(fake);
    fake.setAutoAdvance(10ms);
    // A reading returns the time first and advances the clock afterwards, so the first gives 0.
    // Wall time and ticks share the steps: after two tick readings now() is 20 ms on.
    EXPECT_EQ(win::tickCount(), 0u);
    EXPECT_EQ(win::tickCount(), 10u);
    EXPECT_EQ(win::now(), utc(2000, 1, 1, 0, 0, 0, 20));
    fake.setAutoAdvance(0ms);

    fake.setRunning(true);
    WallTime start = win::now();
    std::this_thread::sleep_for(30ms);
    // While running, the fake clock follows real time from where it stood; once stopped, the sleep
    // below must not move it.
    EXPECT_GE(win::now() - start, 30ms);
    fake.setRunning(false);
    WallTime stopped = win::now();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(win::now(), stopped);
}

TEST(Clock, ScopesRestoreTheClockBeforeThem) {
    FakeClock a(utc(1990, 1, 1)), b(utc(2010, 1, 1));
    {
        ScopedClock sa(a);
        {
            // Scopes nest like a stack: the inner one hands back to clock a, the outer one to the
            // real clock, checked by address below.
            ScopedClock sb(b);
            EXPECT_EQ(win::utcTime().year, 2010);
        }
        EXPECT_EQ(win::utcTime().year, 1990);
    }
    EXPECT_EQ(&win::currentClock(), &win::realClock());
    EXPECT_GE(win::utcTime().year, 2024);
}

TEST(Clock, BrokenDownTimesConvertBothWays) {
    struct Case {
        WallTime t;
        SystemTime st;
    };
    // The edges are chosen on purpose: 1601 is the earliest year accepted, 1900 was no leap year
    // but 2000 was, 1969 lies before the Unix epoch, and 2038-01-19 03:14:08 is the first second
    // past a signed 32-bit count.
    const Case cases[] = {
        {utc(1601, 1, 1), {1601, 1, 1, 1, 0, 0, 0, 0}},
        {utc(1900, 3, 1, 6), {1900, 3, 4, 1, 6, 0, 0, 0}},
        {utc(1969, 12, 31, 23, 59, 59, 999), {1969, 12, 3, 31, 23, 59, 59, 999}},
        {utc(2000, 2, 29, 12, 0, 1, 2), {2000, 2, 2, 29, 12, 0, 1, 2}},
        {utc(2038, 1, 19, 3, 14, 8), {2038, 1, 2, 19, 3, 14, 8, 0}},
        {utc(2098, 12, 31, 23, 0, 0), {2098, 12, 3, 31, 23, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::toUtcTime(c.t), c.st) << c.st.year;
        EXPECT_EQ(win::fromUtcTime(c.st), c.t) << c.st.year;
    }
    // Each entry has one thing wrong, such as 29 February 1900, month 13, hour 24 or 1000
    // milliseconds. The last is a real date, but before 1601.
    const SystemTime invalid[] = {
        {1900, 2, 0, 29, 0, 0, 0, 0}, {1999, 13, 0, 1, 0, 0, 0, 0},   {1999, 4, 0, 31, 0, 0, 0, 0},
        {1999, 1, 0, 0, 0, 0, 0, 0},  {1999, 1, 0, 1, 24, 0, 0, 0},   {1999, 1, 0, 1, 0, 60, 0, 0},
        {1999, 1, 0, 1, 0, 0, 60, 0}, {1999, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
    };
    for (const auto& st : invalid)
        EXPECT_EQ(win::fromUtcTime(st), std::nullopt) << st.year << "-" << st.month;
}

TEST(Clock, LocalTimesFollowTheClocksZoneIncludingDaylightSaving) {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // No offset is set on the fake clock at first, so local times follow the rules in TZ.
    FakeClock fake(utc(1999, 7, 1));
    ScopedClock scope(fake);

    struct Case {
        SystemTime local;
        WallTime expected;
    };
    // The day of week is left 0 although these dates fall on various weekdays; the conversion does
    // not depend on it.
    const Case cases[] = {
        {{1999, 1, 0, 15, 12, 0, 0, 0}, utc(1999, 1, 15, 11)},
        {{1999, 7, 0, 15, 12, 0, 0, 0}, utc(1999, 7, 15, 10)},
        // 02:30 on 28 March 1999 is skipped: taken with winter time, it is 03:30 summer time.
        {{1999, 3, 0, 28, 2, 30, 0, 0}, utc(1999, 3, 28, 1, 30)},
        // 02:30 on 31 October 1999 happens twice: the first one, in summer time.
        {{1999, 10, 0, 31, 2, 30, 0, 0}, utc(1999, 10, 31, 0, 30)},
    };
    for (const auto& c : cases) EXPECT_EQ(win::fromLocalTime(c.local), c.expected) << c.local.month;
    EXPECT_EQ(win::toLocalTime(utc(1999, 7, 15, 10)).hour, 12);
    // Summer time began at 01:00 UTC that day, so 01:30 UTC is already 03:30 local.
    EXPECT_EQ(win::toLocalTime(utc(1999, 3, 28, 1, 30)).hour, 3);

    // A fixed offset replaces the zone's rules.
    fake.setUtcOffset(-5h);
    // Noon at five hours behind UTC is 17:00 UTC, in July too: no summer hour is added.
    EXPECT_EQ(win::fromLocalTime({1999, 7, 0, 15, 12, 0, 0, 0}), utc(1999, 7, 15, 17));
    EXPECT_EQ(win::fromLocalTime({1999, 2, 0, 30, 0, 0, 0, 0}), std::nullopt);
}
