/*
 * Tells whether there was input since the last reset by comparing two durations: how long the
 * input source says the user has been idle, and how long ago the reset was. Start, reset, stop and
 * query share one state under a mutex, and a query answers 0 until Start has run.
 */
#include "agent/idle_activity.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/win/clock.h"

namespace osv::korvid {
namespace {

// Input this close to a reset counts as before it: the display's clock and
// ours are read at slightly different moments.
constexpr std::uint64_t kSameMomentMs = 100;

struct IdleState {
    std::mutex mutex;
    IdleTimeSource source;
    bool started = false;
    std::uint64_t resetTicks = 0;
};

IdleState& state() {
    static IdleState s;
    return s;
}

}  // namespace

IdleTimeSource setIdleTimeSource(IdleTimeSource source) {
    IdleState& s = state();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.source, std::move(source));
}

void StartSLMouseHook() {
    IdleState& s = state();
    std::lock_guard lock(s.mutex);
    // A source set beforehand is kept; the display's is only the fallback.
    if (!s.source) s.source = xIdleTimeSource();
    s.started = true;
    s.resetTicks = win::tickCount64();
}

int GetSLMouseActivity() {
    IdleState& s = state();
    IdleTimeSource source;
    std::uint64_t resetTicks = 0;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started || !s.source) return 0;
        // Copied so that the source is called without holding the mutex.
        source = s.source;
        resetTicks = s.resetTicks;
    }
    const std::optional<std::chrono::milliseconds> idle = source();
    if (!idle || idle->count() < 0) return 0;
    const std::uint64_t now = win::tickCount64();
    const std::uint64_t sinceReset = now >= resetTicks ? now - resetTicks : 0;
    // With a reset 5000 ms ago, 2000 ms idle gives 2100 < 5000, so 1; 4950 ms idle gives 5050, so
    // 0.
    return static_cast<std::uint64_t>(idle->count()) + kSameMomentMs < sinceReset ? 1 : 0;
}

void ResetSLMouseActivity() {
    IdleState& s = state();
    std::lock_guard lock(s.mutex);
    s.resetTicks = win::tickCount64();
}

void StopSLMouseHook() {
    IdleState& s = state();
    std::lock_guard lock(s.mutex);
    s.started = false;
}

}  // namespace osv::korvid
