/*
 * Decides at the start whether the logged-on user may run the viewer, and later whether the
 * current user may clear the log. The first check goes from library start to logged-on user to
 * guest; the step that fails shows its message and returns with passed still false.
 * CurrentUserMayClearLog shows no message and does not start the library, so init must have
 * succeeded before it.
 */
#include "audit-viewer/viewer_user_check.h"

#include <string>

#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/win/machine_root.h"
#include "platform/win/message_box.h"

using namespace osv::tesslor;

UserCheck CheckViewerUser(ViewerLogon& logon) {
    UserCheck check;
    if (!logon.init()) {
        // A machine root that cannot be written starts the library as one
        // not installed does: said as what it is.
        if (const std::string problem = osv::win::MachineRoot::current().writeProblem(); !problem.empty())
            osv::win::messageBox(problem, loadString(kIdsAppTitle), 0);
        else
            viewerMessage(kIdsNotInstalled, kIdsAppTitle);
        return check;
    }
    ViewerUser user;
    if (!logon.currentUser(user)) {
        viewerMessage(kIdsNotLoggedOn, kIdsAppTitle);
        return check;
    }
    if (user.userClass == kGuestUserClass) {
        viewerMessage(kIdsGuestRefused, kIdsAppTitle);
        return check;
    }
    check.passed = true;
    // Rights are single bits: 0x03 allows clearing, 0x02 does not.
    check.clearLogAllowed = (user.rights & kRightClearAuditLog) != 0;
    check.userName = user.name;
    return check;
}

bool CurrentUserMayClearLog(ViewerLogon& logon) {
    ViewerUser user;
    if (!logon.currentUser(user)) return false;
    return user.userClass != kGuestUserClass && (user.rights & kRightClearAuditLog) != 0;
}
