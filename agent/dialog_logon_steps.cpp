/*
 * Forwards password changes to ChangeHVPassword under the owner window, and counts any nonzero
 * Logon result as success.
 */
#include "agent/dialog_logon_steps.h"

#include "platform/monitor/monitor.h"

namespace osv::korvid {

void DialogLogonSteps::changePassword(int flag, const char* oldPassword) {
    ChangeHVPassword(owner_, flag, oldPassword, 0);
}

bool DialogLogonSteps::logonDialog() {
    return Logon() != 0;
}

}  // namespace osv::korvid
