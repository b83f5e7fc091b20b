#pragma once
// Where the library reads the time: the wall clock for dates and the
// millisecond tick count for identifiers made from names. Tests put a fixed
// clock in place.
#include <cstdint>

namespace osv::kvx {

// Seconds since 1 January 1970, UTC.
std::int64_t currentTime();

// Milliseconds since the system started, wrapping at 32 bits.
std::uint32_t tickCount();

using TimeSource = std::int64_t (*)();
// Replaces the wall clock; nullptr puts the system clock back.
void setTimeSource(TimeSource source);

}  // namespace osv::kvx
