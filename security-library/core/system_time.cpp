/*
 * Reads both clocks through the platform layer, rounding wall time down, so half a second before
 * 1970 gives -1.
 */
#include "security-library/core/system_time.h"

#include <chrono>

#include "platform/win/clock.h"

namespace osv::kvx {

std::int64_t currentTime() {
    return std::chrono::floor<std::chrono::seconds>(osv::win::now()).time_since_epoch().count();
}

std::uint32_t tickCount() {
    return osv::win::tickCount();
}

}  // namespace osv::kvx
