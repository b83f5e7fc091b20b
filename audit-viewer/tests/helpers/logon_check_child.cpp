// Child program of the viewer's logon tests: the viewer's start-up user check
// and its later Clear Log check, run through the program's own binding to the
// shared security library, as one program of the workstation. Prints
//   check <passed> <clear> <name>
//   may-clear <0|1>
// and stops the library, as the viewer does at its end. Message boxes go to
// standard error.
#include <iostream>

#include "audit-viewer/program_logon.h"
#include "audit-viewer/viewer_user_check.h"

int main() {
    auto logon = osv::tesslor::makeProgramLogon();
    const osv::tesslor::UserCheck check = CheckViewerUser(*logon);
    std::cout << "check " << check.passed << ' ' << check.clearLogAllowed << ' '
              << (check.userName.empty() ? "-" : check.userName) << std::endl;
    std::cout << "may-clear " << CurrentUserMayClearLog(*logon) << std::endl;
    logon->term();
    return 0;
}
