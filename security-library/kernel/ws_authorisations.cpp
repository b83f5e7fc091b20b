// KVXIsOkToUninstall and KVXIsOkToChangeBootLock: a user with the right
// proves the password and receives the workstation key, which whoever
// removes the product or the boot lock needs to decrypt what it protects.
#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/kernel/agent_notification.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/ws_requests.h"

namespace osv::kvx {
namespace {

constexpr std::uint16_t kEventAddBootLock = 48;
constexpr std::uint16_t kEventRemoveBootLock = 49;
constexpr std::uint16_t kEventProductRemoved = 60;
constexpr std::uint16_t kAddBootLock = 1;

// The typed password is not left in the caller's request, whatever the
// outcome.
void wipePassword(tdKVXLOGON& request) {
    explicit_bzero(request.password, sizeof request.password);
}

void handOutKey(CKVXKernel& kernel, tdKVXLOGON& request) {
    wipePassword(request);
    std::memcpy(request.password, kernel.WorkstationKey.GetBytes(), CKVXSYMKEY::kKeyLength);
}

// Proves the request's password: with nobody logged on in this process by
// logging the request's user on (a password that must change still counts:
// code 27 stays in the status block); with a user logged on against that
// user's digest, whatever name the request gives. False with the status
// filled when it is not proved.
bool authenticate(CKVXKernel& kernel, tdKVXLOGON& request, tdKVXVALIDATE* status) {
    if (!kernel.LoggedOn) {
        tdKVXVALIDATE logon{};
        const int result = Authenticate(kernel, request, &logon);
        setStatus(status, logon.code, logon.reason);
        return result || (logon.code == kPwChange && kernel.LoggedOn);
    }
    CKVXUSER probe;
    probe.CaseSensitive.Set(kernel.CurrentUser.CaseSensitive.Get());
    CKVXPASSWORD typed;
    CKVXPASSHASH digest;
    try {
        typed.SetFromField(request.password);
        PasswordDigest(typed, probe, digest);
    } catch (const CKVXException&) {
        setStatus(status, kLoginFailure, status ? status->reason : 0);
        return false;
    }
    if (!SameDigest(digest, kernel.CurrentUser.PasswordDigest)) {
        if (status) status->code = kLoginFailure;
        return false;
    }
    return true;
}

}  // namespace

int IsOkToUninstall(CKVXKernel& kernel, tdKVXLOGON& request, tdKVXVALIDATE* status) {
    const bool unattended = status && status->unattended != 0;
    if (unattended) {
        // Nobody types a password here: only a user with the right who is
        // already logged on lets the key out and the product go.
        if (!kernel.LoggedOn || !kernel.CurrentUser.HasRight(kRightUninstall)) {
            status->keyReturned = 0;
            wipePassword(request);
            raise(kNoRights);
        }
        handOutKey(kernel, request);
        status->keyReturned = 1;
    } else {
        const bool proved = authenticate(kernel, request, status);
        if (!proved) {
            wipePassword(request);
            return 0;
        }
        if (!kernel.CurrentUser.HasRight(kRightUninstall)) {
            wipePassword(request);
            raise(kNoRights);
        }
        handOutKey(kernel, request);
    }
    kernel.Audit(kEventProductRemoved);
    postAgentCommandAfterLock(AgentCommand::Uninstall);
    return 1;
}

int IsOkToChangeBootLock(CKVXKernel& kernel, tdKVXLOGON& request, std::uint16_t operation,
                         tdKVXVALIDATE* status) {
    const bool proved = authenticate(kernel, request, status);
    if (!proved || !kernel.CurrentUser.HasRight(kRightBootLock)) {
        wipePassword(request);
        if (!proved) return 0;
        raise(kNoRights);
    }
    if (operation == kAddBootLock) {
        wipePassword(request);
        kernel.Audit(kEventAddBootLock);
    } else {
        handOutKey(kernel, request);
        kernel.Audit(kEventRemoveBootLock);
    }
    return 1;
}

}  // namespace osv::kvx

extern "C" KVX_API int32_t KVXIsOkToUninstall(tdKVXLOGON* request, tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!request) osv::kvx::raise(osv::kvx::kBadArea);
        return osv::kvx::IsOkToUninstall(kernel, *request, status);
    });
}

extern "C" KVX_API int32_t KVXIsOkToChangeBootLock(tdKVXLOGON* request, uint16_t* operation,
                                                   tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!request || !operation) osv::kvx::raise(osv::kvx::kBadArea);
        return osv::kvx::IsOkToChangeBootLock(kernel, *request, *operation, status);
    });
}
