#pragma once
// Where the library reads the time: the platform clock in force (tests
// install a fake one with osv::win::ScopedClock).
#include <cstdint>

namespace osv::kvx {

// Seconds since 1 January 1970, UTC.
std::int64_t currentTime();

// Milliseconds since the system started, wrapping at 32 bits.
std::uint32_t tickCount();

}  // namespace osv::kvx
