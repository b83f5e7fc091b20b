#pragma once
// Logon: the password logon of KVXUserAuthenticate, the start-up logon that
// takes over in every process the user the shared block names, the password
// re-check of KVXUserValidate and the loaders of the library's internal
// users.
//
// A logon proves the password only by unsealing the user's keys with its
// digest. The logon that succeeds makes the user current and sets the
// identification-and-authentication flag, after which this process cannot
// log on again (code 20 inside, 9 to the caller).
#include <cstdint>
#include <functional>
#include <string_view>

#include "security-library/kvx.h"

class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

// Reasons that go with code 27: the user is logged on and should or must
// change the password.
enum LogonReason : std::int16_t {
    kReasonPasswordAged = 2003,     // minimum life reached, or maximum life with grace logons left
    kReasonPolicyChanged = 2006,    // the rules changed and the password no longer meets them
    kReasonOneTimePassword = 2007,  // set by an administrator, one-time, or a response logon
    kReasonGraceUsedUp = 2008,      // disabled from the next logon on
};

// The logon of KVXUserAuthenticate: 1 with status {0, 0}; 0 with {27,
// reason} when the user is logged on but should or must change the
// password; any other failure is 0 with code 9 and the inner failure's
// reason (a file error's cause; code 41, a response too old, as it is).
// The shared block names the user only once its records are stored.
int Authenticate(CKVXKernel& kernel, const tdKVXLOGON& request, tdKVXVALIDATE* status);

// The start-up logon of a process: the user whose name and password digest
// the object holds (from the shared block) is read, unsealed and made
// current, and the flag set; nothing is stored and no ageing rule runs. 1,
// or 0 with the failure in the status block (a file error as code 6 with its
// cause).
int StartupLogon(CKVXKernel& kernel, CKVXUSER& user, tdKVXVALIDATE* status);
// The start-up logon of the user the shared block names: 0 and the status
// untouched when it names nobody (or the kernel has no block).
int StartupLogon(CKVXKernel& kernel, tdKVXVALIDATE* status);

// KVXUserValidate: the current user's password typed again is unsealed
// with; its failures are reported as they are (3 with the toolkit's number
// for a wrong password, 26 for an empty area, 9 for a missing mini record,
// 19 with nobody current). 1 sets the flag; the current user is unchanged.
int ValidatePassword(CKVXKernel& kernel, const char* password, tdKVXVALIDATE* status);

// KVXUserSetKeys: the user's public key and its key provider's two keys
// into the 528-byte record. Nobody logged on: 19. A public key over 264
// bytes or a provider key over 128: 7. A provider that cannot be created:
// code 1, reason 0; one that fails: code 1 with the low 16 bits of its
// result. On any failure only the record's size word has been written.
int SetUserKeys(CKVXKernel& kernel, const tdKVXUSER& user, tdKVXUSERKEYS& keys, tdKVXVALIDATE* status);

// The loaders of the internal users: each reads its user ("KVX_KERNEL",
// "KVX_CONSOLE", "KVX_OTP") from the user database, signature checked, into
// the kernel's member. A user that is missing or cannot be read leaves the
// kernel user as it was and clears the console and holder flags.
void LoadKernelUser(CKVXKernel& kernel);
void LoadConsoleUser(CKVXKernel& kernel);
void LoadOtpUser(CKVXKernel& kernel);

// The one-time-password response read a logon hands a response to: it logs
// the named user on by itself or throws CKVXException. Registered per
// process; without one, a response logon fails (code 9, reason 0).
using OtpResponseRead =
    std::function<void(CKVXKernel& kernel, std::string_view userName, std::string_view response)>;
void registerOtpResponseRead(OtpResponseRead read);

}  // namespace osv::kvx

// The start-up logon as the library's start runs it: the user the shared
// block names taken over in this process; 1 when one was. Its failure goes
// nowhere: the form above with a status block reports it.
int StartupLogon(CKVXKernel& kernel);
