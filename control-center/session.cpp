/*
 * Starts the library, loads the configuration and user the pages work on, and writes the
 * configuration back. start() must come first, since it fills both configuration copies: pages
 * change edited_, while loaded_ holds what was last read or written and serves as the baseline for
 * configDiffers().
 */
#include "control-center/session.h"

#include <cstring>

#include "control-center/mirka_strings.h"
#include "platform/win/machine_root.h"

namespace osv::mirka {

namespace {

constexpr std::uint32_t kMsgNotInstalled = 11346;
constexpr std::uint32_t kMsgNotLoggedOn = 11358;
constexpr std::uint32_t kMsgGuest = 11332;
constexpr std::uint32_t kMsgConfigNotWritten = 11329;

}  // namespace

ControlCenterSession::~ControlCenterSession() {
    if (started_) library_.term();
}

std::uint32_t ControlCenterSession::start() {
    configEdited = false;
    usersChanged = false;
    usersAdded = false;
    // A failed start is owed a stop as well.
    started_ = true;
    startProblem_.clear();
    if (!library_.init()) {
        startProblem_ = win::MachineRoot::current().writeProblem();
        return kMsgNotInstalled;
    }
    edited_ = {};
    if (!library_.configGet(edited_)) return kMsgNotInstalled;
    loaded_ = edited_;
    user_ = {};
    // Asked after the configuration, so an unreadable configuration is reported ahead of a missing
    // logon.
    if (!library_.currentUser(user_)) return kMsgNotLoggedOn;
    if (user_.userClass == kGuestUserClass) return kMsgGuest;
    return 0;
}

std::string ControlCenterSession::userName() const {
    // The name may fill its whole field without a terminating zero, so the length is bounded.
    return std::string(user_.name, strnlen(user_.name, sizeof user_.name));
}

bool ControlCenterSession::configDiffers() const {
    const tdKVXWSCONFIG& a = edited_;
    const tdKVXWSCONFIG& b = loaded_;
    // A field missing from this list never triggers a write by itself, so a new editable setting
    // must be added here.
    return a.auditing != b.auditing || a.maxPasswordLife != b.maxPasswordLife ||
           a.minPasswordLife != b.minPasswordLife || a.minPasswordLength != b.minPasswordLength ||
           a.historyDepth != b.historyDepth || a.caseSensitive != b.caseSensitive ||
           a.lettersAndDigits != b.lettersAndDigits || a.mixedCase != b.mixedCase ||
           a.rsaKeySizeNew != b.rsaKeySizeNew || a.idleMinutes != b.idleMinutes;
}

bool ControlCenterSession::ApplyWorkstationConfig() {
    if (!configDiffers()) return true;
    if (!library_.configSet(edited_)) {
        ShowMessageById(kMsgConfigNotWritten);
        return false;
    }
    // Makes the written state the new baseline, so a second Apply writes nothing. After a failure
    // loaded_ is unchanged and the difference remains.
    loaded_ = edited_;
    configEdited = false;
    return true;
}

}  // namespace osv::mirka
