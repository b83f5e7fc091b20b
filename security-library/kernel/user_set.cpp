// KVXUserSet: changes a user's public values. The user is found by
// identifier, so the name is one of the values that can change.
#include <algorithm>
#include <string>

#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/user_exports.h"
#include "security-library/kernel/user_operations.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kernel/user_rights.h"

namespace osv::kvx {
namespace {

constexpr std::uint32_t kEnableString = 3209;
constexpr std::uint32_t kDisableString = 3210;
// The value-class number of a user class: a class change is refused as a bad
// value of that class.
constexpr std::int16_t kUserClassValue = 45;
constexpr std::int16_t kUserNameValue = 5;

constexpr std::uint16_t kGuestLogonsChanged = 24;
constexpr std::uint16_t kUserDisabledChanged = 22;
constexpr std::uint16_t kUserRenamed = 20;
constexpr std::uint16_t kRightsChanged = 57;

// What the stored record held before the change.
struct StoredValues {
    std::string name;
    std::uint16_t userClass = 0;
    std::uint16_t guestLogons = 0;
    std::uint32_t disabled = 0;
    std::uint32_t rights = 0;
};

bool sameId(const CKVXUSER& a, const CKVXUSER& b) {
    std::uint8_t x[20], y[20];
    a.Id.Get20(x);
    b.Id.Get20(y);
    return std::equal(x, x + 20, y);
}

// Reads the mini record kept under the stored name into the user. A user
// without one (a key-list user, one who may not log on at the boot lock)
// has nothing there to carry along: false.
bool readMini(CKVXKernel& kernel, CKVXUSER& user, const std::string& storedName) {
    if (!kernel.MiniDb) raise(kNotOpen);
    user.Name.Set(storedName);
    tdKVXVALIDATE read{};
    if (kernel.MiniDb->GetMini(user, &read, 1)) return true;
    const bool bootLockUser = !user.IsClass(kKeyListUserClass) && user.Loggable.IsSet();
    if (read.code == kNotFound && !bootLockUser) return false;
    raise(read.code, read.reason);
}

// The shared block names the logged-on user for the processes that start
// later: when it names the renamed user, it names the new name now.
void renameSharedUser(CKVXKernel& kernel, const std::string& from, const std::string& to) {
    try {
        CKVXUSER named;
        if (kernel.ReadSharedUser(named) && named.Name.Get() == from)
            kernel.MapSharedBlock().writeUser(to, named.PasswordDigest->data());
    } catch (const CKVXException&) {
        // No block, or one naming nobody readable: nothing to follow.
    }
}

}  // namespace

int setUser(CKVXKernel& kernel, tdKVXUSER& record) {
    requireUserManagement(kernel);
    if (!kernel.UserDb || !kernel.MiniDb) raise(kNotOpen);
    CKVXDBUser& users = *kernel.UserDb;

    CKVXUSER user;
    user.UserFromPublic(record);
    const std::string newName = user.Name.Get();
    // A user without a name could be found by nobody.
    if (newName.empty()) raise(kValidate, kUserNameValue);
    user.Name.Set("");
    {
        tdKVXVALIDATE read{};
        if (!users.GetUser(user, &read, 1)) raise(kNotFound);
    }
    const StoredValues stored{user.Name.Get(), user.UserClass.Get(), user.GuestLogons.Get(),
                              user.Disabled.Get(), user.Rights.Get()};
    user.UserFromPublic(record);

    // A class is given when a user is added, where the rule of one super and
    // one primary user is kept; changing it here would go around that rule.
    if (user.UserClass.Get() != stored.userClass) raise(kValidate, kUserClassValue);
    const bool rightsChanged = user.Rights.Get() != stored.rights;
    if (!mayManageUser(kernel.CurrentUser, user)) raise(kNoRights);
    if (rightsChanged && !mayChangeRights(kernel.CurrentUser, user)) raise(kNoRights);
    const bool renamed = newName != stored.name;
    if (renamed) {
        std::uint32_t offset = 0;
        if (users.FindByName(newName, offset) || NameHeldUnindexed(kernel, newName)) raise(kDuplicate);
    }
    const bool guestLogonsChanged =
        user.GuestLogons.Get() != stored.guestLogons && user.IsClass(kGuestUserClass);
    const bool disabledChanged = user.Disabled.Get() != stored.disabled &&
                                 (user.IsClass(kSecondaryUserClass) || user.IsClass(kGuestUserClass));

    // The boot lock reads the mini record: it follows a change of the name,
    // and of the disabled flag of those users whom the boot lock refuses.
    bool hasMini = false;
    if (renamed || disabledChanged) {
        hasMini = readMini(kernel, user, stored.name);
        user.UserFromPublic(record);
        if (hasMini) kernel.MiniDb->CheckMini(user);
    }

    // Records are signed under the signer's name: the current user renamed
    // signs its own new records, and all after them, under the new name.
    const bool renamingSelf = renamed && sameId(user, kernel.CurrentUser);
    if (renamingSelf) kernel.CurrentUser.Name.Set(newName);
    // The records under the new name are stored before the old name's go:
    // a failure in between leaves the user reachable under one of them.
    try {
        users.PutUser(user);
        try {
            if (hasMini) SaveMiniRecord(kernel, user);
        } catch (...) {
            if (renamed) users.DeleteByName(newName);
            throw;
        }
    } catch (...) {
        if (renamingSelf) kernel.CurrentUser.Name.Set(stored.name);
        throw;
    }
    if (renamed) {
        users.DeleteByName(stored.name);
        kernel.MiniDb->DeleteByName(stored.name);
        renameSharedUser(kernel, stored.name, newName);
    }

    if (guestLogonsChanged) kernel.Audit(kGuestLogonsChanged);
    if (disabledChanged)
        kernel.Audit(kUserDisabledChanged, stored.name,
                     libraryStrings().load(user.Disabled.Get() == 1 ? kDisableString : kEnableString));
    if (renamed) kernel.Audit(kUserRenamed, stored.name, newName);
    if (rightsChanged) kernel.Audit(kRightsChanged, newName);

    user.UserToPublic(record);
    return 1;
}

}  // namespace osv::kvx

extern "C" KVX_API int32_t KVXUserSet(tdKVXUSER* user, tdKVXVALIDATE* status) {
    if (status) status->code = osv::kvx::kOk;
    return osv::kvx::kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            if (!user) osv::kvx::raise(osv::kvx::kBadArea);
            return osv::kvx::setUser(kernel, *user);
        },
        osv::kvx::kGuardFileErrors);
}
