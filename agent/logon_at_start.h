#pragma once
// The logon at start: the user the boot lock's credentials name, else the
// logon dialog. What it calls goes through LogonSteps, so that the decisions
// can be tried against a script.
#include <cstdint>

#include "security-library/kvx.h"

namespace osv::korvid {

class LogonSteps {
  public:
    virtual ~LogonSteps() = default;
    virtual void setBootsafePresent(int present) = 0;
    // The boot lock's credentials into `buffer` (kBootLockLogonSize bytes);
    // false when the driver could not be asked.
    virtual bool readBootLockLogon(std::uint8_t* buffer, std::uint32_t& count) = 0;
    virtual bool authenticate(tdKVXLOGON& request, tdKVXVALIDATE& status) = 0;
    virtual void auditCurrentUser(const char* name) = 0;
    // The password change a logon called for; flag 1 offers no "Later".
    virtual void changePassword(int flag, const char* oldPassword) = 0;
    // The logon dialog; true when a user is now logged on.
    virtual bool logonDialog() = 0;
};

// The library and driver calls; the dialogs are left to the program, which
// has the dialog library (these two report nobody logged on).
class LibraryLogonSteps : public LogonSteps {
  public:
    void setBootsafePresent(int present) override;
    bool readBootLockLogon(std::uint8_t* buffer, std::uint32_t& count) override;
    bool authenticate(tdKVXLOGON& request, tdKVXVALIDATE& status) override;
    void auditCurrentUser(const char* name) override;
    void changePassword(int, const char*) override {}
    bool logonDialog() override { return false; }
};

enum class LogonOutcome {
    Failed,          // the credentials could not be read: the agent shuts down
    LoggedOn,        // a user is logged on
    NobodyLoggedOn,  // the agent serves without a user
};

LogonOutcome logOnAtStart(LogonSteps& steps);

// Removes the markers that asked the boot side to remove the boot lock; by
// the time the agent runs they have been acted on.
void deleteBootLockMarkers();

}  // namespace osv::korvid
