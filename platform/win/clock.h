#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/win/export.h"

namespace osv::win {

// A moment of wall-clock time (UTC). Microseconds, so that it spans every
// year the broken-down form can hold (1601-30827).
using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

// A moment broken down the way the system's records hold it (SYSTEMTIME).
struct SystemTime {
    std::uint16_t year = 0;       // 1601-30827
    std::uint16_t month = 0;      // 1-12
    std::uint16_t dayOfWeek = 0;  // 0 Sunday ... 6 Saturday
    std::uint16_t day = 0;        // 1-31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;

    bool operator==(const SystemTime&) const = default;
};

// Where every module of the system gets the time from. The programs use the
// real clock; a test installs a FakeClock to hold or move time as it likes.
class OSV_WIN_API Clock {
  public:
    virtual ~Clock() = default;
    // The wall-clock time (UTC).
    virtual WallTime now() const = 0;
    // Milliseconds since the machine started; never goes back.
    virtual std::uint64_t ticks() const = 0;
    // Local time minus UTC at the moment t.
    virtual std::chrono::seconds utcOffset(WallTime t) const = 0;
};

// The host's clock: the system clock, the boot-time clock for ticks (it
// counts suspended time too, as the tick count did) and the process's time
// zone (TZ).
OSV_WIN_API const Clock& realClock();

// The clock in force: the one installed last, else the real clock.
OSV_WIN_API const Clock& currentClock();

// Installs a clock for the whole process while the object lives; the clock
// must outlive it. Scopes nest and must end in reverse order.
class OSV_WIN_API ScopedClock {
  public:
    explicit ScopedClock(const Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    const Clock* previous_;
};

// A clock that tests drive. It stands still unless advanced by hand, on each
// reading (setAutoAdvance) or with real time (setRunning). Ticks move with
// the wall time; both can also be set on their own.
class OSV_WIN_API FakeClock : public Clock {
  public:
    explicit FakeClock(WallTime start = WallTime{}, std::uint64_t ticks = 0);

    void set(WallTime t);
    void setTicks(std::uint64_t ms);
    void advance(std::chrono::milliseconds d);
    // Every reading of now() or ticks() moves time on by `step` after it.
    void setAutoAdvance(std::chrono::milliseconds step);
    // While running, time moves on as real time passes.
    void setRunning(bool running);
    // A fixed local offset; nullopt uses the process's time zone rules.
    void setUtcOffset(std::optional<std::chrono::seconds> offset);

    WallTime now() const override;
    std::uint64_t ticks() const override;
    std::chrono::seconds utcOffset(WallTime t) const override;

  private:
    // Brings the running time up to date; caller holds the lock.
    void catchUp() const;

    mutable std::mutex lock_;
    mutable WallTime now_;
    mutable std::uint64_t ticks_;
    mutable std::chrono::steady_clock::time_point lastReal_;
    std::chrono::milliseconds autoStep_{0};
    bool running_ = false;
    std::optional<std::chrono::seconds> offset_;
};

// Readings through the clock in force.
OSV_WIN_API WallTime now();
// The tick count: milliseconds since start, wrapping every 49.7 days.
OSV_WIN_API std::uint32_t tickCount();
OSV_WIN_API std::uint64_t tickCount64();
OSV_WIN_API SystemTime localTime();
OSV_WIN_API SystemTime utcTime();

// Conversions; local time follows the time zone of the clock in force.
OSV_WIN_API SystemTime toUtcTime(WallTime t);
OSV_WIN_API SystemTime toLocalTime(WallTime t);
// nullopt for a broken-down time that names no moment (month 13, February 30,
// hour 24, a year outside 1601-30827). The day of the week is not looked at.
OSV_WIN_API std::optional<WallTime> fromUtcTime(const SystemTime& utc);
// A local time that occurs twice when daylight saving ends is its first
// occurrence; one that does not occur (skipped when it begins) is taken with
// the offset in force before the change.
OSV_WIN_API std::optional<WallTime> fromLocalTime(const SystemTime& local);

}  // namespace osv::win
