/*
 * Changes a password, either the current user's own or another user's by an administrator. Both
 * paths compute the new digest, give the user fresh random keys, seal them, rebuild the second-key
 * areas and store the user and mini records before writing an audit event. The user's own change
 * also applies the workstation's password rules and history. The administrator's path first has to
 * recover the target's existing keys through the kernel, and it leaves a one-time password that
 * must be changed.
 */
#include "security-library/kernel/password_change.h"

#include <algorithm>
#include <span>

#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/kernel_instance.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/password_history.h"
#include "security-library/kernel/user_operations.h"
#include "security-library/kernel/user_rights.h"

namespace osv::kvx {
namespace {

// Sets the user's case setting for as long as it lives.
class CaseSettingScope {
  public:
    // The destructor puts the saved setting back, also when the work in between raises an error.
    // The user object must outlive the scope.
    CaseSettingScope(CKVXUSER& user, std::uint32_t caseSensitive)
        : user_(user), saved_(user.CaseSensitive.Get()) {
        user_.CaseSensitive.Set(caseSensitive);
    }
    ~CaseSettingScope() { user_.CaseSensitive.Assign(saved_); }
    CaseSettingScope(const CaseSettingScope&) = delete;
    CaseSettingScope& operator=(const CaseSettingScope&) = delete;

  private:
    CKVXUSER& user_;
    std::uint32_t saved_;
};

// Gives both keys the same random value. The sealed areas still belong to the old keys afterwards,
// so callers must seal and rebuild them before storing the user.
void newKeys(CKVXKernel& kernel, CKVXUSER& user) {
    SecureArray<CKVXSYMKEY::kKeyLength> key;
    kernel.RandomBytes(key->data(), CKVXSYMKEY::kKeyLength);
    user.OwnKey.Set(key->data());
    user.SecondKey = user.OwnKey;
}

bool isAdministrator(const CKVXUSER& user) {
    return user.IsClass(kSuperUserClass) || user.IsClass(kPrimaryUserClass);
}

// A user whose records can be stored: the mini record is built (and would
// fit) before either record is written.
void storeUser(CKVXKernel& kernel, const CKVXUSER& user) {
    // Both databases are checked before the first write, so a missing mini database cannot leave a
    // user record stored alone.
    if (!kernel.UserDb || !kernel.MiniDb) raise(kNotOpen);
    if (!user.IsClass(kKeyListUserClass) && user.Loggable.IsSet()) kernel.MiniDb->CheckMini(user);
    kernel.UserDb->PutUser(user);
    SaveMiniRecord(kernel, user);
}

void copyDigest(const CKVXPASSHASH& digest, std::uint8_t* field) {
    std::copy(digest->begin(), digest->end(), field);
}

}  // namespace

void NewPasswordSet(CKVXKernel& kernel, tdKVXPWCHANGE& block, CKVXUSER& user, const CKVXPASSHASH& oldDigest) {
    CKVXPASSWORD password;
    password.SetFromField(block.newPassword);
    CKVXNEWPASSWORD::Check(password, ConfigRules(kernel.Config));
    // When case does not count, the caller's field is overwritten with the password as it stands
    // after the check.
    if (!kernel.Config.CaseSensitive.IsSet()) {
        const auto& folded = password.Buffer();
        std::copy(folded.begin(), folded.end(), reinterpret_cast<std::uint8_t*>(block.newPassword));
    }
    CKVXPASSHASH newDigest;
    {
        // The digest depends on the user's case setting. The new password is digested under the
        // workstation's setting, which PasswordSet gives the user for good only later; the old
        // setting is back before the history check.
        CaseSettingScope scope(user, kernel.Config.CaseSensitive.Get());
        PasswordDigest(password, user, newDigest);
    }
    copyDigest(newDigest, block.newDigest);
    // Comes before the user's digest is replaced, so an error raised here leaves the user with the
    // earlier one.
    HistoryCheck(kernel, user, newDigest, oldDigest);
    user.PasswordDigest = newDigest;
    user.HighAscii.Set(password.HasHighBytes() ? 1 : 0);
}

int PasswordSet(CKVXKernel& kernel, tdKVXPWCHANGE& block) {
    if (!kernel.LoggedOn) raise(kNoIandA);
    if (kernel.CurrentUser.Id == CKVXUUID(guestIdentifier())) raise(kNoRights);
    // The change works on a copy: the current user changes only once it is
    // stored.
    CKVXUSER user(kernel.CurrentUser);

    CKVXPASSWORD old;
    old.SetFromField(block.oldPassword);
    CKVXPASSHASH oldDigest;
    // Must run before the workstation's settings are copied into the user: the old password has to
    // be digested under the case setting the user still has.
    PasswordDigest(old, user, oldDigest);
    copyDigest(oldDigest, block.oldDigest);
    NewPasswordSet(kernel, block, user, oldDigest);

    const CKVXWSConfig& config = kernel.Config;
    // The stored record takes over the rules that the new password was just checked against.
    user.LettersAndDigits.Set(config.LettersAndDigits.Get());
    user.MixedCase.Set(config.MixedCase.Get());
    user.CaseSensitive.Set(config.CaseSensitive.Get());
    user.MinLength.Set(config.MinLength.Get());
    user.MaxLife.Set(config.MaxLife.Get());
    user.MinLife.Set(config.MinLife.Get());
    user.History.Set(config.History.Get());

    user.PasswordDate.SetNow();
    user.Disabled.Set(0);
    user.MustChange.Set(0);
    user.OneTime.Set(0);
    newKeys(kernel, user);

    // The current user carries no key-provider record; the stored one stays.
    if (!kernel.UserDb) raise(kNotOpen);
    {
        // Read into a separate object, because reading into the working copy could overwrite the
        // changes made so far. One field is taken from it.
        CKVXUSER stored;
        stored.Name = user.Name;
        tdKVXVALIDATE read{};
        if (!kernel.UserDb->GetUser(stored, &read, 1)) raise(read.code, read.reason);
        user.KeyProvider = stored.KeyProvider;
    }

    // Sealing follows the new digest, the settings and the new keys, so that the stored areas
    // match the rest of the record.
    SealKeys(kernel, user);
    BuildSecondKeyAreas(kernel, user);

    // The history first: a record stored without it would let the password
    // come back.
    HistoryUpdate(kernel, user, user.PasswordDigest);
    storeUser(kernel, user);
    kernel.CurrentUser = user;
    // Processes started from now on take the user over with the new digest.
    kernel.WriteSharedUser(user);
    kernel.Audit(kEventPasswordChange);
    return 1;
}

int PasswordUserSet(CKVXKernel& kernel, const tdKVXUSER& targetRecord, tdKVXPWCHANGE& block) {
    if (!kernel.LoggedOn) raise(kNoIandA);
    const CKVXUSER& admin = kernel.CurrentUser;
    if (!isAdministrator(admin)) raise(kNoRights);

    CKVXUSER target;
    target.UserFromPublic(targetRecord);
    if (!kernel.UserDb || !kernel.MiniDb) raise(kNotOpen);
    tdKVXVALIDATE read{};
    if (!kernel.UserDb->GetUser(target, &read, 1)) raise(read.code, read.reason);
    // Rights are judged after the stored record has been read, not on the record the caller passed
    // in.
    if (!mayManageUser(admin, target)) raise(kNoRights);
    // An imported user's own key is sealed for another workstation's kernel
    // user, or not at all: it cannot be recovered here.
    if (target.Origin.Get() != kLocalUserOrigin) raise(kNoRights);
    if (!admin.HasRight(kRightManageUsers)) raise(kNoRights);

    CKVXPASSWORD password;
    password.SetFromField(block.newPassword);
    // Uses the case setting of the target, not the workstation's as the user's own change does.
    PasswordDigest(password, target, target.PasswordDigest);
    copyDigest(target.PasswordDigest, block.newDigest);
    target.PasswordDate.SetNow();

    if (!kernel.MiniDb->GetMini(target, &read, 1)) raise(read.code, read.reason);
    // The administrator does not have the user's old password, so the own key is recovered through
    // the kernel. It then opens the private key, which in turn opens the second key. All this must
    // be done before newKeys replaces the own and second keys, or what is sealed under the old
    // ones could no longer be opened.
    UnsealOwnKeyByKernel(kernel, target);
    UnsealPrivateKey(kernel, target);
    UnsealSecondKeyByPrivateKey(kernel, target);
    UnsealWorkstationKey(kernel, target);
    UnsealOtpKey(kernel, target);

    target.Disabled.Set(0);
    // The reverse of PasswordSet, which clears both flags once the user has chosen a password.
    target.MustChange.Set(1);
    target.OneTime.Set(1);
    newKeys(kernel, target);
    SealKeys(kernel, target);
    BuildSecondKeyAreas(kernel, target);
    // The records are stored before the audit event is written, so a change that fails on the way
    // is not recorded as made.
    storeUser(kernel, target);
    kernel.Audit(kEventChangeUserPassword, target.Name.Get());
    return 1;
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

extern "C" {

KVX_API int32_t KVXPasswordSet(tdKVXPWCHANGE* change, tdKVXVALIDATE* status) {
    return kvx::kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            // Checked inside the callback, so a null argument is reported through the same path as
            // an error from the change itself.
            if (!change) kvx::raise(kvx::kBadArea);
            return kvx::PasswordSet(kernel, *change);
        },
        kvx::kGuardFileErrors);
}

KVX_API int32_t KVXPasswordUserSet(tdKVXUSER* user, tdKVXPWCHANGE* change, tdKVXVALIDATE* status) {
    return kvx::kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            // Both pointers are dereferenced in the next line, so neither may be null.
            if (!user || !change) kvx::raise(kvx::kBadArea);
            return kvx::PasswordUserSet(kernel, *user, *change);
        },
        kvx::kGuardFileErrors);
}

}  // extern "C"
