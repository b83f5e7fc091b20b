#pragma once
// A logon made elsewhere ("OSVLOGONUPDATE"): the security library is started
// again so that it takes up the user now current, while no request is being
// served, and the driver learns that user.
namespace osv::korvid {

struct LogonUpdate {
    bool restarted = false;  // false: the library could not be started again
    bool loggedOn = false;   // the library now names a current user
};

LogonUpdate restartLibraryForNewLogon();

}  // namespace osv::korvid
