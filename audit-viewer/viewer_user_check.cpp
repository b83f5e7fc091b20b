#include "audit-viewer/viewer_user_check.h"

#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"

using namespace osv::tesslor;

UserCheck CheckViewerUser(ViewerLogon& logon) {
    UserCheck check;
    if (!logon.init()) {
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
    check.clearLogAllowed = (user.rights & kRightClearAuditLog) != 0;
    check.userName = user.name;
    return check;
}

bool CurrentUserMayClearLog(ViewerLogon& logon) {
    ViewerUser user;
    if (!logon.currentUser(user)) return false;
    return user.userClass != kGuestUserClass && (user.rights & kRightClearAuditLog) != 0;
}
