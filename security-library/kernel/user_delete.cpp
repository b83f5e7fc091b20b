#include "security-library/kernel/user_delete.h"

#include <array>

#include "platform/win/text.h"

#include "security-library/core/status.h"
#include "security-library/kernel/database_rewrite.h"
#include "security-library/kernel/enterprise_library.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/user_add.h"
#include "security-library/kernel/user_management_events.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kernel/user_rights.h"

namespace osv::kvx {
namespace {

void requireDatabases(const CKVXKernel& kernel) {
    if (!kernel.UserDb || !kernel.MiniDb || !kernel.HistoryDb || !kernel.DeleteListDb) raise(kNotOpen);
}

// The stored user of the object's name (or identifier): true with the user
// read (signature not checked: a damaged record can still be deleted).
bool readStored(CKVXKernel& kernel, const CKVXUSER& user, CKVXUSER& stored) {
    if (!user.Name.IsEmpty()) stored.Name.Set(user.Name.Get());
    stored.Id.Set(user.Id.Get());
    tdKVXVALIDATE read{};
    return kernel.UserDb->GetUser(stored, &read, 0) != 0;
}

}  // namespace

int DeleteUser(CKVXKernel& kernel, CKVXUSER& user, DeleteListing listing) {
    requireDatabases(kernel);
    CKVXUSER stored;
    const bool found = readStored(kernel, user, stored);
    const bool primary = found && stored.IsClass(kPrimaryUserClass);
    // A rewrite signs a record again only when its signature holds, and
    // once the primary user is gone nothing he signed holds any more: what he
    // signed is taken over by the current user while his key is still known.
    // A file that fails here stays as it was, as below.
    if (primary) {
        tdKVXVALIDATE takeOver{};
        RewriteDatabases(kernel, &takeOver);
    }
    if (found) {
        if (listing == DeleteListing::Always) stored.Origin.Set(kLocalUserOrigin);
        if (stored.Origin.Get() == kLocalUserOrigin) kernel.DeletedList.Add(stored);
    }
    const std::string name = !user.Name.IsEmpty() ? user.Name.Get() : (found ? stored.Name.Get() : "");
    std::array<std::uint8_t, 20> id{};
    (found ? stored : user).Id.Get20(id.data());

    if (!name.empty()) {
        kernel.UserDb->DeleteByName(name);
        kernel.MiniDb->DeleteByName(name);
    } else {
        kernel.UserDb->DeleteById(id.data());
    }
    kernel.HistoryDb->DeleteById(id.data());

    // The files are compacted and signed again once the primary user is
    // gone. The deletion itself has succeeded: a rewrite that fails leaves
    // its file as it was and is not the caller's failure.
    if (primary) {
        tdKVXVALIDATE rewrite{};
        RewriteDatabases(kernel, &rewrite);
    }
    return 1;
}

bool DeletedByConsole(CKVXKernel& kernel, const std::uint8_t* id) {
    const std::unique_ptr<EnterpriseLibrary> library = EnterpriseLibrary::load();
    if (!library) return false;
    std::string consoleDb;
    kernel.GetConsoleDbPath(consoleDb);
    const std::optional<int> listed = library->isUserDeletedByConsole(consoleDb, id);
    return listed && *listed == 1;
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

namespace {

// The rights of a deletion: the user-management right (over anyone but the
// super user, unless the manager is the super user); without it a key-list
// user (the key chain's own entries) or a user the console deleted (the
// deleted-user agent runs in whatever session is current).
void requireDeletionRight(CKVXKernel& kernel, const CKVXUSER* target, const std::uint8_t* id) {
    if (!kernel.LoggedOn) kvx::raise(kvx::kNoIandA);
    if (kvx::mayManageUsers(kernel.CurrentUser) &&
        (!target || kvx::mayManageUser(kernel.CurrentUser, *target)))
        return;
    if (target && target->IsClass(kvx::kKeyListUserClass)) return;
    if (kvx::DeletedByConsole(kernel, id)) return;
    kvx::raise(kvx::kNoRights);
}

bool isCurrentUser(const CKVXKernel& kernel, const CKVXUSER& user) {
    return !kernel.CurrentUser.Name.IsEmpty() && kernel.CurrentUser.Name.Get() == user.Name.Get();
}

}  // namespace

extern "C" {

KVX_API int32_t KVXUserDelete(tdKVXUSER* record, tdKVXVALIDATE* status) {
    return kvx::kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            if (!kernel.LoggedOn) kvx::raise(kvx::kNoIandA);
            if (!record) kvx::raise(kvx::kBadArea);
            if (!kernel.UserDb) kvx::raise(kvx::kNotOpen);
            CKVXUSER user;
            user.Name.Set(osv::win::readField(std::span<const char>(record->name)));
            CKVXUSER stored;
            stored.Name.Set(user.Name.Get());
            tdKVXVALIDATE read{};
            const bool found = kernel.UserDb->GetUser(stored, &read, 0) != 0;
            std::array<std::uint8_t, 20> id{};
            if (found) stored.Id.Get20(id.data());
            requireDeletionRight(kernel, found ? &stored : nullptr, id.data());

            kvx::DeleteUser(kernel, user);
            // A name that named nobody deleted nobody: the call still
            // succeeds, but the log tells only of users who went.
            if (found && !stored.IsClass(kvx::kInternalUserClass))
                kernel.Audit(kvx::kEventDeleteUser, user.Name.Get(), kvx::AuditClassName(stored));
            return 1;
        },
        kvx::kGuardFileErrors | kvx::kGuardDriverErrors);
}

KVX_API int32_t KVXUserAddDeleteList(tdKVXUUID* identifier, tdKVXVALIDATE* status) {
    return kvx::kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            // The delete-list record is signed by the current user: without
            // one there is nothing to sign it with.
            if (!kernel.LoggedOn) kvx::raise(kvx::kNoIandA);
            if (!identifier) kvx::raise(kvx::kBadArea);
            if (!kernel.UserDb || !kernel.DeleteListDb) kvx::raise(kvx::kNotOpen);
            CKVXUSER user;
            user.Id.Set(*identifier);
            tdKVXVALIDATE read{};
            const bool found = kernel.UserDb->GetUser(user, &read, 0) != 0;
            requireDeletionRight(kernel, nullptr, identifier->id);
            if (found && !kvx::mayManageUser(kernel.CurrentUser, user) &&
                !kvx::DeletedByConsole(kernel, identifier->id))
                kvx::raise(kvx::kNoRights);

            if (!found) {
                // Remembered all the same, with no name: the user may come
                // back from an exported file.
                CKVXUSER listed;
                listed.Id.Set(*identifier);
                listed.Origin.Set(kvx::kLocalUserOrigin);
                kernel.DeletedList.Add(listed);
                kvx::setStatus(status, read.code, read.reason);
                return 1;
            }
            user.Origin.Set(kvx::kLocalUserOrigin);
            if (isCurrentUser(kernel, user)) {
                // The current user stays logged on: listed, not deleted.
                kernel.DeletedList.Add(user);
                return 1;
            }
            if (user.IsClass(kvx::kPrimaryUserClass) && !kernel.CurrentUser.IsClass(kvx::kSuperUserClass))
                kvx::raise(kvx::kNoRights);
            kvx::DeleteUser(kernel, user, kvx::DeleteListing::Always);
            return 1;
        },
        kvx::kGuardFileErrors | kvx::kGuardDriverErrors);
}

}  // extern "C"
