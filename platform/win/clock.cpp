/*
 * Supplies wall time, ticks and local offsets through one process-wide pointer to a clock, and
 * converts between moments and broken-down times. The free functions look up the clock in force on
 * each call, so installing another one changes what later calls see. Before FakeClock reads or
 * moves its time, it settles the elapsed real time under its mutex. UTC conversions are plain
 * calendar arithmetic, while local ones add or subtract the offset reported by the clock in force.
 */
#include "platform/win/clock.h"

#include <time.h>

#include <atomic>

namespace osv::win {
namespace chr = std::chrono;

namespace {

class RealClock final : public Clock {
  public:
    WallTime now() const override { return chr::floor<chr::microseconds>(chr::system_clock::now()); }

    std::uint64_t ticks() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12345.
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
               static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    }

    chr::seconds utcOffset(WallTime t) const override {
        // Floor, not truncation, keeps moments before 1970 in the right second: -0.5 s becomes -1,
        // not 0.
        time_t secs = static_cast<time_t>(chr::floor<chr::seconds>(t).time_since_epoch().count());
        tm local{};
        if (!::localtime_r(&secs, &local)) return chr::seconds(0);
        return chr::seconds(local.tm_gmtoff);
    }
};

const RealClock kRealClock;
// Null stands for the real clock, so nothing has to be installed at startup.
std::atomic<const Clock*> installed{nullptr};

constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;

}  // namespace

const Clock& realClock() {
    return kRealClock;
}

const Clock& currentClock() {
    // Acquire pairs with the release in ScopedClock, so a thread that sees the new pointer also
    // sees the clock object behind it fully built.
    const Clock* c = installed.load(std::memory_order_acquire);
    return c ? *c : kRealClock;
}

ScopedClock::ScopedClock(const Clock& clock)
    : previous_(installed.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
    // Puts back whatever was in force at construction; ending scopes out of order would reinstall
    // a clock whose own scope is over.
    installed.store(previous_, std::memory_order_release);
}

FakeClock::FakeClock(WallTime start, std::uint64_t ticks)
    : now_(start), ticks_(ticks), lastReal_(chr::steady_clock::now()) {}

void FakeClock::catchUp() const {
    auto real = chr::steady_clock::now();
    if (running_) {
        auto ms = chr::duration_cast<chr::milliseconds>(real - lastReal_);
        now_ += ms;
        ticks_ += static_cast<std::uint64_t>(ms.count());
        // With 1.7 ms elapsed, 1 ms is added and 0.7 ms stays for the next call, so frequent
        // readings lose no time.
        lastReal_ += ms;  // keep the remainder below a millisecond
    } else {
        // Moving the mark while stopped keeps the standstill from being counted once the clock
        // runs again.
        lastReal_ = real;
    }
}

void FakeClock::set(WallTime t) {
    std::lock_guard g(lock_);
    catchUp();
    now_ = t;
}

void FakeClock::setTicks(std::uint64_t ms) {
    std::lock_guard g(lock_);
    catchUp();
    ticks_ = ms;
}

void FakeClock::advance(chr::milliseconds d) {
    std::lock_guard g(lock_);
    catchUp();
    now_ += d;
    ticks_ += static_cast<std::uint64_t>(d.count());
}

void FakeClock::setAutoAdvance(chr::milliseconds step) {
    std::lock_guard g(lock_);
    autoStep_ = step;
}

void FakeClock::setRunning(bool running) {
    std::lock_guard g(lock_);
    // Settles the time under the old state before the switch.
    catchUp();
    running_ = running;
}

void FakeClock::setUtcOffset(std::optional<chr::seconds> offset) {
    std::lock_guard g(lock_);
    offset_ = offset;
}

WallTime FakeClock::now() const {
    std::lock_guard g(lock_);
    catchUp();
    WallTime t = now_;
    // The step follows the reading: from 0 with a step of 10 ms, a stopped clock returns 0, 10,
    // 20. Readings of ticks() advance the same pair.
    now_ += autoStep_;
    ticks_ += static_cast<std::uint64_t>(autoStep_.count());
    return t;
}

std::uint64_t FakeClock::ticks() const {
    std::lock_guard g(lock_);
    catchUp();
    std::uint64_t t = ticks_;
    now_ += autoStep_;
    ticks_ += static_cast<std::uint64_t>(autoStep_.count());
    return t;
}

chr::seconds FakeClock::utcOffset(WallTime t) const {
    {
        std::lock_guard g(lock_);
        if (offset_) return *offset_;
    }
    return kRealClock.utcOffset(t);
}

WallTime now() {
    return currentClock().now();
}
std::uint64_t tickCount64() {
    return currentClock().ticks();
}
std::uint32_t tickCount() {
    return static_cast<std::uint32_t>(currentClock().ticks());
}

SystemTime toUtcTime(WallTime t) {
    // Flooring to the millisecond and then to the day leaves a time of day that is never negative:
    // 1 microsecond before 1970 becomes 1969-12-31 23:59:59.999.
    auto ms = chr::floor<chr::milliseconds>(t);
    auto day = chr::floor<chr::days>(ms);
    chr::year_month_day ymd{day};
    chr::hh_mm_ss hms{ms - day};
    SystemTime st;
    st.year = static_cast<std::uint16_t>(static_cast<int>(ymd.year()));
    st.month = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
    st.day = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
    st.dayOfWeek = static_cast<std::uint16_t>(chr::weekday{day}.c_encoding());
    st.hour = static_cast<std::uint16_t>(hms.hours().count());
    st.minute = static_cast<std::uint16_t>(hms.minutes().count());
    st.second = static_cast<std::uint16_t>(hms.seconds().count());
    st.milliseconds = static_cast<std::uint16_t>(hms.subseconds().count());
    return st;
}

SystemTime toLocalTime(WallTime t) {
    // Shifts the moment by its offset so that the UTC breakdown yields local fields.
    return toUtcTime(t + currentClock().utcOffset(t));
}

std::optional<WallTime> fromUtcTime(const SystemTime& st) {
    if (st.year < kMinYear || st.year > kMaxYear || st.hour > 23 || st.minute > 59 || st.second > 59 ||
        st.milliseconds > 999)
        return std::nullopt;
    chr::year_month_day ymd{chr::year{st.year}, chr::month{st.month}, chr::day{st.day}};
    if (!ymd.ok()) return std::nullopt;
    return chr::sys_days{ymd} + chr::hours{st.hour} + chr::minutes{st.minute} + chr::seconds{st.second} +
           chr::milliseconds{st.milliseconds};
}

std::optional<WallTime> fromLocalTime(const SystemTime& local) {
    auto asUtc = fromUtcTime(local);
    if (!asUtc) return std::nullopt;
    const Clock& c = currentClock();
    // Zone changes are far more than a day apart, so the offsets a day
    // before and a day after are the only two that can apply.
    WallTime withBefore = *asUtc - c.utcOffset(*asUtc - chr::hours(24));
    WallTime withAfter = *asUtc - c.utcOffset(*asUtc + chr::hours(24));
    auto names = [&](WallTime t) { return t + c.utcOffset(t) == *asUtc; };
    // Trying the earlier offset first picks the first of two occurrences. If +2 h becomes +1 h at
    // 01:00 UTC, local 02:30 gives 00:30 UTC, not 01:30.
    if (names(withBefore)) return withBefore;
    if (names(withAfter)) return withAfter;
    return withBefore;  // in a gap: the offset before it
}

SystemTime localTime() {
    return toLocalTime(now());
}
SystemTime utcTime() {
    return toUtcTime(now());
}

}  // namespace osv::win
