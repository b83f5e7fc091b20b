#pragma once
// Whether the logged-on user may use the viewer, and may clear the log.
#include <string>

#include "audit-viewer/viewer_logon.h"

namespace osv::tesslor {

struct UserCheck {
    bool passed = false;
    bool clearLogAllowed = false;  // the user's right 0x01
    std::string userName;
};

}  // namespace osv::tesslor

// Starts the security library and reads the current user. A library that
// does not start, nobody logged on and the guest are each refused with their
// message (no owner, caption "Ostrival Audit Viewer", OK).
osv::tesslor::UserCheck CheckViewerUser(osv::tesslor::ViewerLogon& logon);

// Asks again who is logged on now: true only when someone other than the
// guest is, and holds the right to clear the log. The right read at the
// start belongs to whoever was logged on then.
bool CurrentUserMayClearLog(osv::tesslor::ViewerLogon& logon);
