/*
 * Turns each program start reported by the event library into an audit event. A row's handle tells
 * whether its event object exists, so hooking skips rows already made and unhooking skips rows
 * without one. Both entry points change the rows under one mutex, which the callback does not
 * take.
 */
#include "agent/audit_hook.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "agent/library_gate.h"
#include "audit-log-library/trelmark.h"
#include "platform/q32/evnt/q32evnt1.h"
#include "security-library/kvx.h"

namespace {

// Audit event: a program started, with its path.
constexpr std::int16_t kAuditProgramStart = 38;
constexpr std::size_t kMaxPath = 260;

int32_t programStarted(uintptr_t, uintptr_t eventData) {
    const char* path = nullptr;
    // Byte 12 is not a multiple of eight, so the pointer is copied out bytewise instead of being
    // read in place.
    std::memcpy(&path, reinterpret_cast<const std::uint8_t*>(eventData) + 12, sizeof path);
    if (!path) return 1;
    // One byte longer than the copy and zeroed, so a path of 260 bytes or more still ends in a
    // zero.
    char copy[kMaxPath + 1] = {};
    std::strncpy(copy, path, kMaxPath);
    tagAuditEvent event{};
    event.code = kAuditProgramStart;
    event.text1 = copy;
    tdKVXVALIDATE status{};
    // Not while the library restarts for a new logon.
    std::shared_lock gate(osv::korvid::libraryGate());
    KVXAuditAdd(&event, &status);
    return 1;
}

struct HookEntry {
    std::uint32_t event;
    std::uint32_t subNumber;
    Q32EventCallback callback;
    uintptr_t handle;
};

std::mutex hookMutex;
HookEntry hooks[] = {{Q32EVNT_PROGRAM_START, 0, programStarted, 0}};

}  // namespace

extern "C" int AuditHookQuenEvent(void) {
    std::lock_guard lock(hookMutex);
    for (HookEntry& entry : hooks) {
        if (entry.handle) continue;
        entry.handle = EventObjectCreate(entry.event, entry.subNumber, entry.callback, 0, 0);
        // Objects made earlier in the walk stay, and a later call carries on from the row that
        // failed.
        if (!entry.handle) return 0;
    }
    return 1;
}

extern "C" int AuditUnhookQuenEvent(void) {
    std::lock_guard lock(hookMutex);
    for (HookEntry& entry : hooks) {
        if (entry.handle) EventObjectDestroy(entry.handle);
        entry.handle = 0;
    }
    return 1;
}
