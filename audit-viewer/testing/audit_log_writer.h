#pragma once
// Writes audit logs for the viewer's tests and benchmark through TRELMARK's
// own writer: each event is added to the shared buffer at a moment a fake
// clock gives (local time = UTC), and the buffer is flushed into the log.
#include <chrono>
#include <cstdint>
#include <string>

#include "audit-log-library/trelmark.h"
#include "platform/win/clock.h"

namespace osv::tesslor::testing {

struct When {
    int year, month, day, hour, minute, second;
};

inline win::WallTime wallTimeOf(const When& w) {
    namespace chr = std::chrono;
    const chr::sys_days day = chr::year{w.year} / chr::month{static_cast<unsigned>(w.month)} /
                              chr::day{static_cast<unsigned>(w.day)};
    return win::WallTime(day) + chr::hours(w.hour) + chr::minutes(w.minute) + chr::seconds(w.second);
}

class AuditLogWriter {
  public:
    AuditLogWriter() : clock_(wallTimeOf({2020, 1, 1, 0, 0, 0})), scope_(clock_) {
        clock_.setUtcOffset(std::chrono::seconds(0));
    }
    AuditLogWriter(const AuditLogWriter&) = delete;
    AuditLogWriter& operator=(const AuditLogWriter&) = delete;

    win::FakeClock& clock() { return clock_; }
    void at(const When& w) { clock_.set(wallTimeOf(w)); }
    void advance(std::chrono::milliseconds d) { clock_.advance(d); }

    // Adds one event at the clock's moment; false when the library refused it.
    bool add(int code, const std::string& text1 = {}, const std::string& text2 = {}) {
        const tagAuditEvent event{static_cast<std::int16_t>(code), text1.c_str(), text2.c_str(), 0};
        return log_.AddRecord(&event) == 1;
    }
    // A logon: the records after it are this user's.
    bool logon(const std::string& user) { return add(0, user); }
    bool flush() { return log_.WriteFile() == 1; }

  private:
    win::FakeClock clock_;
    win::ScopedClock scope_;
    CTrelmark log_;
};

// The log's path in the machine root in force.
inline std::string auditLogPath() {
    char path[TRELMARK_PATH_SIZE];
    return ReturnTrelmarkPath(path) ? std::string(path) : std::string();
}

}  // namespace osv::tesslor::testing
