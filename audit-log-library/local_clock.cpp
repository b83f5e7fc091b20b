/*
 * Takes the local time in a single call, so the six fields belong together.
 */
#include "audit-log-library/local_clock.h"

#include "platform/win/clock.h"

namespace osv::trelmark {

LocalTime localNow() {
    const win::SystemTime t = win::localTime();
    return LocalTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace osv::trelmark
