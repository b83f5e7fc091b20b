/*
 * Makes a user current in the kernel from a typed password, from the name and digest in the shared
 * block, or by checking the current user's password again. Each of these reads the user's full and
 * mini records into one user object and then unseals its keys with the digest held there; a
 * response logon hands over to a registered function instead. The password logon alone applies
 * ageing rules and stores records. The inner steps report failure by throwing, and the outer
 * functions turn that into a status block and 0. CurrentUser, LoggedOn and AuthenticatedHere in
 * the kernel carry the result.
 */
#include "security-library/kernel/logon.h"

#include <mutex>
#include <new>
#include <span>
#include <string>

#include "platform/win/file_error.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_rewrite.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/user_operations.h"

namespace osv::kvx {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The mutex guards the function object, which one thread may replace while another logs on.
struct ResponseReadSlot {
    std::mutex mutex;
    OtpResponseRead read;
};

// A static inside the function is built on first use, so a registration made while other static
// objects are being constructed still finds it ready.
ResponseReadSlot& responseRead() {
    static ResponseReadSlot slot;
    return slot;
}

// The two classes for which kernelPrivateKeyFor unseals the kernel user's private key.
bool isAdministrator(const CKVXUSER& user) {
    return user.IsClass(kSuperUserClass) || user.IsClass(kPrimaryUserClass);
}

// Turns the return value and status of GetUser into an exception with the same code and reason, so
// the logon steps can follow one another without testing results.
void readUserRecord(CKVXKernel& kernel, CKVXUSER& user) {
    if (!kernel.UserDb) raise(kNotOpen);
    tdKVXVALIDATE read{};
    if (!kernel.UserDb->GetUser(user, &read, 1)) raise(read.code, read.reason);
}

void readMiniRecord(CKVXKernel& kernel, CKVXUSER& user) {
    if (!kernel.MiniDb) raise(kNotOpen);
    tdKVXVALIDATE read{};
    // The last argument asks for the signature check, so a mini record with a bad signature ends
    // the logon here with code 16.
    if (!kernel.MiniDb->GetMini(user, &read, 1)) raise(read.code, read.reason);
}

// Super and primary users carry the kernel user's private key; with anyone
// else logged on the kernel holds none.
void kernelPrivateKeyFor(CKVXKernel& kernel, CKVXUSER& user) {
    if (isAdministrator(user)) {
        UnsealKernelPrivateKey(kernel, user);
    } else {
        // Both forms of the key go, the stored one and the key object, so that nothing unsealed
        // for an earlier administrator stays behind.
        kernel.KernelUser.PrivateKey.Clear();
        kernel.KernelUser.PrivateKeyObject.reset();
    }
}

std::string requestName(const tdKVXLOGON& request) {
    return win::readField(std::span<const char>(request.name));
}

void readResponse(CKVXKernel& kernel, std::string_view name, const tdKVXLOGON& request) {
    OtpResponseRead read;
    {
        // The function is copied under the lock and called after it is released: a slow response
        // read holds up no registration, and one that registers another function does not
        // deadlock.
        std::lock_guard lock(responseRead().mutex);
        read = responseRead().read;
    }
    if (!read) raise(kLoginFailure);
    // The length is bounded by the field, so a response that fills it to the last byte without a
    // closing zero is still taken whole and no further.
    const std::string_view text(request.password, strnlen(request.password, sizeof request.password));
    read(kernel, name, text);
}

// The ageing and class rules of a logon; the reason for code 27, or 0.
std::int16_t ageAndClassRules(CKVXKernel& kernel, CKVXUSER& user, const CKVXPASSWORD& typed) {
    // Later assignments to the reason replace earlier ones, so the order of the tests is their
    // precedence: minimum life, then policy, then maximum life, then the class rules. The user
    // object is changed here but not stored; logOn does that afterwards.
    const CKVXWSConfig& config = kernel.Config;
    std::int16_t reason = 0;
    CKVXDATE now;
    user.LastLogonDate = now;
    // Whole days, and a limit equal to the age counts as reached: a password 90 days old meets a
    // MaxLife of 90.
    const std::int64_t days = (now - user.PasswordDate) / kSecondsPerDay;
    if (std::int64_t(config.MinLife.Get()) <= days) reason = kReasonPasswordAged;
    tdKVXVALIDATE policy{};
    if (!PolicyStillHolds(config, user, typed, &policy)) reason = kReasonPolicyChanged;
    if (std::int64_t(config.MaxLife.Get()) <= days) {
        // With Grace at 2 an overdue logon takes it to 1 and reports the password as aged; the
        // next takes it to 0, reports the grace as used up and disables the user. That logon still
        // completes, because logOn tested Disabled before calling this function.
        if (user.Grace.Get() > 0) user.Grace.Set(static_cast<std::uint16_t>(user.Grace.Get() - 1));
        if (user.Grace.Get() > 0) {
            reason = kReasonPasswordAged;
        } else {
            user.Disabled.Set(1);
            reason = kReasonGraceUsedUp;
        }
    }
    const bool mustChange = user.OneTime.IsSet() || user.MustChange.IsSet();
    switch (user.UserClass.Get()) {
        case kSuperUserClass:
            // Undoes whatever the ageing above decided, so a super user is not locked out by an
            // old password.
            reason = 0;
            user.Disabled.Set(0);
            break;
        case kPrimaryUserClass:
            if (mustChange) reason = kReasonOneTimePassword;
            if (user.Disabled.IsSet() && kernel.UserDb) {
                // Without a super user, nobody could enable the primary user
                // again.
                SecureBytes super;
                // The answer alone matters here; the bytes the search fills in are dropped.
                if (!kernel.UserDb->FindSuperUser(super)) user.Disabled.Set(0);
            }
            break;
        case kSecondaryUserClass:
            if (mustChange) reason = kReasonOneTimePassword;
            break;
        case kGuestUserClass:
            // A guest is not asked to change the password. With GuestLogons at 1 this logon takes
            // it to 0; the next finds 0, completes and leaves the user disabled. A disable set by
            // the ageing above stays.
            reason = 0;
            if (user.GuestLogons.Get() > 0)
                user.GuestLogons.Set(static_cast<std::uint16_t>(user.GuestLogons.Get() - 1));
            else
                user.Disabled.Set(1);
            break;
        default:
            // Other classes keep the reason from the ageing tests, whatever OneTime and MustChange
            // say.
            break;
    }
    return reason;
}

int logOn(CKVXKernel& kernel, const tdKVXLOGON& request, tdKVXVALIDATE* status) {
    // Refused as any failed logon is, with the reason that tells the caller
    // a user is logged on already (a wrong password would mislead).
    if (kernel.LoggedOn) raise(kLoginFailure, kNoRelogon);
    // Comes before kernelPrivateKeyFor, which works on the same KernelUser member.
    LoadKernelUser(kernel);
    CKVXPASSWORD password;
    password.SetFromField(request.password);
    CKVXUSER user;
    user.Name.Set(requestName(request));
    readMiniRecord(kernel, user);
    // The digest takes the user object as well as the password, so the mini record has to be in
    // the object first. The full record read next must leave the digest alone, since
    // UnsealByPassword works with it.
    PasswordDigest(password, user, user.PasswordDigest);
    readUserRecord(kernel, user);
    // Internal users (the kernel's own and the boot-lock markers, whose
    // password is known to every installation) never log anybody on.
    if (user.IsClass(kInternalUserClass)) raise(kLoginFailure);

    if (request.response != 0) {
        // A disabled user is refused before anything is unsealed for it.
        if (user.Disabled.IsSet()) raise(kUserDisable);
        // The registered function does the whole logon itself or throws; none of the unsealing,
        // ageing and storing below runs for a response.
        readResponse(kernel, user.Name.Get(), request);
        // Named in the shared block by nobody: there is no digest to hand on.
        kernel.AuthenticatedHere = 0;
        setStatus(status, kPwChange, kReasonOneTimePassword);
        return 0;
    }

    // A wrong password throws here. Disabled is tested afterwards, so a wrong password for a
    // disabled user fails as a wrong password.
    UnsealByPassword(kernel, user);
    if (user.Disabled.IsSet()) raise(kUserDisable);
    kernelPrivateKeyFor(kernel, user);
    UnsealWorkstationKey(kernel, user);
    UnsealOtpKey(kernel, user);
    // Set before anything is stored because records are signed by the current user. It is set
    // again below, once the ageing rules have changed the object.
    kernel.CurrentUser = user;
    LoadConsoleUser(kernel);
    LoadOtpUser(kernel);
    // The result is ignored: a last user name that cannot be stored does not stop the logon.
    kernel.MiniDb->SetLastUser(user.Name.Get());
    // Records converted from an older version were read in their new form
    // only: a super or primary user's logon writes every file in it, signed
    // by that user. A file that fails stays as it was and is tried again at
    // the next such logon.
    if (kernel.RecordsConverted && (user.IsClass(kSuperUserClass) || user.IsClass(kPrimaryUserClass))) {
        tdKVXVALIDATE rewrite{};
        if (RewriteDatabases(kernel, &rewrite)) kernel.RecordsConverted = 0;
    }

    // Runs before the records are stored, so that the new logon date, grace count and disabled
    // flag go into them.
    const std::int16_t reason = ageAndClassRules(kernel, user, password);

    if (!kernel.UserDb) raise(kNotOpen);
    // Throws when the mini record does not fit, before PutUser has changed the full record, so
    // that the two databases do not end up disagreeing.
    if (!user.IsClass(kKeyListUserClass) && user.Loggable.IsSet()) kernel.MiniDb->CheckMini(user);
    kernel.UserDb->PutUser(user);
    SaveMiniRecord(kernel, user);
    kernel.CurrentUser = user;
    // Set after both stores: an exception from either leaves the flag clear, and the caller can
    // try again.
    kernel.LoggedOn = 1;
    kernel.AuthenticatedHere = 1;
    // Only a logon whose records are stored is handed to later processes.
    kernel.WriteSharedUser(user);

    if (reason == 0) {
        setStatus(status, kOk, 0);
        return 1;
    }
    // The return value is 0 although the user is now logged on; code 27 is what tells this from a
    // failure.
    setStatus(status, kPwChange, reason);
    return 0;
}

}  // namespace

// A later registration replaces the earlier one, and an empty function makes response logons fail
// again.
void registerOtpResponseRead(OtpResponseRead read) {
    std::lock_guard lock(responseRead().mutex);
    responseRead().read = std::move(read);
}

int Authenticate(CKVXKernel& kernel, const tdKVXLOGON& request, tdKVXVALIDATE* status) {
    try {
        return logOn(kernel, request, status);
    } catch (const CKVXException& e) {
        setStatus(status, e.code == kOtpTimeout ? kOtpTimeout : kLoginFailure, e.reason);
    } catch (const win::FileException& e) {
        // The cause is cut to 16 bits to fit the status field: 32 stays 32, while 70000 would
        // arrive as 4464.
        setStatus(status, kLoginFailure, static_cast<std::int16_t>(e.cause()));
    } catch (const std::bad_alloc&) {
        setStatus(status, kMemory, 0);
    } catch (...) {
        setStatus(status, kLoginFailure, 0);
    }
    return 0;
}

int StartupLogon(CKVXKernel& kernel, CKVXUSER& user, tdKVXVALIDATE* status) {
    return guardExport(
        status,
        [&] {
            LoadKernelUser(kernel);
            readUserRecord(kernel, user);
            readMiniRecord(kernel, user);
            UnsealByPassword(kernel, user);
            kernelPrivateKeyFor(kernel, user);
            UnsealOtpKey(kernel, user);
            UnsealWorkstationKey(kernel, user);
            LoadConsoleUser(kernel);
            LoadOtpUser(kernel);
            kernel.CurrentUser = user;
            kernel.LoggedOn = 1;
            // The digest was handed over by another process, not proved by a password typed in
            // this one.
            kernel.AuthenticatedHere = 0;
            return 1;
        },
        kGuardFileErrors);
}

int StartupLogon(CKVXKernel& kernel, tdKVXVALIDATE* status) {
    CKVXUSER user;
    int named = 0;
    // The lambda stores its answer in named as well as returning it, so a block that names nobody
    // ends here with 0, as a failed read does.
    if (!guardExport(status, [&] { return named = kernel.ReadSharedUser(user); })) return 0;
    return named ? StartupLogon(kernel, user, status) : 0;
}

int ValidatePassword(CKVXKernel& kernel, const char* password, tdKVXVALIDATE* status) {
    return guardExport(
        status,
        [&] {
            if (kernel.CurrentUser.Name.IsEmpty()) raise(kNoIandA);
            // A copy, because the two reads and the digest write into the user object and a wrong
            // password must not spoil the current user.
            CKVXUSER user(kernel.CurrentUser);
            readUserRecord(kernel, user);
            if (!kernel.MiniDb) raise(kLoginFailure);
            tdKVXVALIDATE read{};
            // Every failure of the mini record becomes a plain logon failure here, while
            // readMiniRecord would pass on the code it got.
            if (!kernel.MiniDb->GetMini(user, &read, 1)) raise(kLoginFailure);
            CKVXPASSWORD typed;
            typed.SetFromField(password);
            PasswordDigest(typed, user, user.PasswordDigest);
            UnsealByPassword(kernel, user);
            kernelPrivateKeyFor(kernel, user);
            // AuthenticatedHere is left as it was, as are the stored records and the shared block.
            kernel.LoggedOn = 1;
            return 1;
        },
        kGuardFileErrors);
}

}  // namespace osv::kvx

int StartupLogon(CKVXKernel& kernel) {
    return osv::kvx::StartupLogon(kernel, nullptr);
}

namespace kvx = osv::kvx;

extern "C" {

KVX_API int32_t KVXUserAuthenticate(tdKVXLOGON* request, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        // A null request is answered as a failed logon, because Authenticate takes a reference and
        // cannot test for it.
        if (!request) {
            kvx::setStatus(status, kvx::kLoginFailure, 0);
            return 0;
        }
        return kvx::Authenticate(kernel, *request, status);
    });
}

KVX_API int32_t KVXUserValidate(char* password, tdKVXVALIDATE* status) {
    return kvx::kernelExport(
        status, [&](CKVXKernel& kernel) { return kvx::ValidatePassword(kernel, password, status); });
}

}  // extern "C"
