#include "security-library/core/system_time.h"

#include <atomic>
#include <ctime>

namespace osv::kvx {
namespace {

std::atomic<TimeSource> gSource{nullptr};

}  // namespace

std::int64_t currentTime() {
    if (TimeSource source = gSource.load(std::memory_order_acquire)) return source();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u);
}

void setTimeSource(TimeSource source) { gSource.store(source, std::memory_order_release); }

}  // namespace osv::kvx
