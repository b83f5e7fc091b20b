/*
 * Decides from the logged-on user whether the builder may go on, and maps that decision to a
 * message number, 0 meaning no message.
 */
#include "unlock-disk-builder/shell/builder_logon.h"

namespace osv::tobrinel {

UserCheck checkUser(BuilderLogon& logon, bool installMode) {
    UserId id{};
    bool started = logon.init();
    bool known = started && logon.currentUser(id);
    // Runs after a failed init too, and before any return, so the two calls stay paired.
    logon.term();
    if (!known) return installMode ? UserCheck::Passed : UserCheck::NotLoggedOn;
    if (id == kGuestUserId) return UserCheck::InsufficientRights;
    return UserCheck::Passed;
}

unsigned userCheckMessage(UserCheck result) {
    switch (result) {
        case UserCheck::NotLoggedOn:
            return 1162;
        case UserCheck::InsufficientRights:
            return 1161;
        case UserCheck::Passed:
            break;
    }
    return 0;
}

}  // namespace osv::tobrinel
