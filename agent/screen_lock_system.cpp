/*
 * Binds each ScreenLockCalls entry to a driver, library or agent function, so that ScreenLock can
 * decide without knowing them. The window handle is kept by value, the blank window by reference.
 */
#include "agent/screen_lock_system.h"

#include <cstring>

#include "agent/agent_ids.h"
#include "agent/agent_texts.h"
#include "agent/product_programs.h"
#include "platform/monitor/lock_files.h"
#include "platform/monitor/monitor.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/kvx.h"

namespace osv::korvid {

ScreenLockCalls systemScreenLockCalls(std::uint32_t window, BlankWindow& blank) {
    ScreenLockCalls c;
    c.driverActivity = [] {
        std::uint32_t activity = 0;
        // A failed query counts as no activity, so while the driver does not answer only the mouse
        // holds off the idle lock.
        return SKQueryActivity(&activity) == 0 ? activity : 0u;
    };
    c.forceEncryptAll = [] { SKForceEncryptAll(); };
    c.disableInput = [] { SKDisableInput(); };
    c.enableInput = [] { SKEnableInput(); };
    c.lockScreen = [] { LockScreen(); };
    c.screenSaverStatus = [] { return GetScreenSaverStatus(); };
    c.lockLeftUp = [] { return monitor::screenLockMarked(); };
    c.turnOffScreenSaver = [] { TurnOffWinScrnSaver(); };
    c.validateFromSuspend = [](std::uint32_t w) { ValidateFromSuspend(w); };
    c.currentUserName = []() -> std::optional<std::string> {
        tdKVXUSER user{};
        tdKVXVALIDATE status{};
        if (!KVXUserGetCurrent(&user, &status)) return std::nullopt;
        // The length is bounded by the field, since a name that fills it has no terminator. An
        // empty name still counts as a user.
        return std::string(user.name, strnlen(user.name, sizeof user.name));
    };
    c.readConfiguration = []() -> std::optional<tdKVXWSCONFIG> {
        tdKVXWSCONFIG config{};
        tdKVXVALIDATE status{};
        // On nullopt a set-up that re-reads shows an error box and falls back to ten idle minutes.
        if (!KVXWSConfigGet(&config, &status)) return std::nullopt;
        return config;
    };
    c.prepareForChanges = [window] { PrepareForScreenLockChanges(window, cmd::kScreenLockChanged); };
    c.openControlCenter = [window] { OpenControlCenter(window); };
    c.startProductProgram = [](std::string_view name) { return startProductProgram(name); };
    c.showBlankWindow = [&blank] { return blank.show(); };
    c.hideBlankWindow = [&blank] { blank.hide(); };
    c.errorBox = [window](std::uint32_t id) { agentErrorBox(id, window); };
    return c;
}

}  // namespace osv::korvid
