#include "agent/logon_update.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "agent/library_gate.h"
#include "platform/win/shared_memory.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/kvx.h"

namespace osv::korvid {

namespace {

// The block through which the library's processes share who is logged on.
constexpr const char* kSharedUserBlock = "KVXMAP.001";

}  // namespace

LogonUpdate restartLibraryForNewLogon() {
    // The block lives only while a process holds it; when the agent's
    // library is its only holder, ending the library would forget the user
    // the restart is meant to take up. Held here across the restart.
    std::optional<win::SharedMemory> block;
    try {
        block = win::SharedMemory::openExisting(kSharedUserBlock);
    } catch (const std::system_error&) {
        // Without it the restart finds nobody logged on, as it would anyway.
    }
    LogonUpdate update;
    std::unique_lock gate(libraryGate());
    tdKVXVALIDATE status{};
    KVXTerm(&status);
    status = {};
    if (!KVXIntlInit(1, &status)) return update;
    update.restarted = true;
    tdKVXUSER user;
    std::memset(&user, 0, sizeof user);
    status = {};
    if (KVXUserGetCurrent(&user, &status) && user.name[0] != '\0') {
        update.loggedOn = true;
        SKSetCurrentUser(&user.id);
    }
    return update;
}

}  // namespace osv::korvid
