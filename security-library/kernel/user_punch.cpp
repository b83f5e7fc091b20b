// KVXUserPunchDosFat: gives every user of the mini database the kernel's
// workstation key (unsealed in the workstation key area, until the user's
// next password change seals it) and makes each change the password.
//
// All or nothing: every user is read, checked and changed in memory before
// the first record is written, and a store that fails part way puts back
// the records already written. A user left with an old key area next to a
// new workstation key could no longer read what the key protects.
#include <memory>
#include <string>
#include <vector>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/user_exports.h"
#include "security-library/kernel/user_rights.h"

namespace osv::kvx {
namespace {

// One user as found and as it will be stored.
struct PunchedUser {
    std::string name;
    SecureBytes storedUser;  // the user record's data as it was
    SecureBytes storedMini;  // the mini record's data as it was
    std::unique_ptr<CKVXUSER> changed = std::make_unique<CKVXUSER>();
};

// The names of every live mini record. A walk that stops short of the count
// the index gives (a slot that cannot be read) is a failure: a user passed
// over would keep the old key.
std::vector<std::string> miniUserNames(CKVXDBMini& mini) {
    std::uint16_t live = 0;
    tdKVXVALIDATE status{};
    if (!mini.CountLive(live, &status)) raise(status.code, status.reason);
    std::vector<std::string> names;
    for (int ok = mini.FindFirst(); ok; ok = mini.FindNext())
        names.push_back(mini.RecordName(std::span<const std::uint8_t>(mini.RecordBuffer(), kRecordLimit)));
    if (names.size() != live) raise(kUnknown, kBadArea);
    return names;
}

// Reads both of the user's records (signatures checked) and applies the
// distribution step in memory; checks that both records still fit. A user
// that cannot be read or changed fails the whole run with code 1 and the
// step's own code as reason.
void prepare(CKVXKernel& kernel, const CKVXSYMKEY& key, PunchedUser& user) {
    tdKVXVALIDATE read{};
    CKVXUSER& u = *user.changed;
    u.Name.Set(user.name);
    if (!kernel.UserDb->GetUserRecord(user.name, nullptr, user.storedUser, &read, 1) ||
        !kernel.MiniDb->GetMiniRecord(user.name, user.storedMini, &read, 1) ||
        !kernel.MiniDb->GetMini(u, &read, 1) || !kernel.UserDb->GetUser(u, &read, 1))
        raise(kUnknown, read.code);
    u.WorkstationKey = key;
    u.WorkstationKeyArea.Set(key.GetBytes(), key.GetLength());
    u.MustChange.Set(1);
    try {
        SecureBytes record(kRecordLimit);
        kernel.UserDb->BuildUserRecord(u, record.data());
        kernel.MiniDb->CheckMini(u);
    } catch (const CKVXException& e) {
        raise(kUnknown, e.code);
    }
}

// Puts back the records of the users already stored; what cannot be put
// back stays as stored (the failure is reported either way).
void restore(CKVXKernel& kernel, const std::vector<PunchedUser>& users, std::size_t stored) {
    for (std::size_t i = 0; i < stored; ++i) {
        try {
            kernel.UserDb->PutUserRecord(users[i].storedUser);
            kernel.MiniDb->PutMiniRecord(users[i].storedMini);
        } catch (...) {
        }
    }
}

}  // namespace

int PunchWorkstationKey(CKVXKernel& kernel) {
    requireUserManagement(kernel);
    if (!kernel.UserDb || !kernel.MiniDb) raise(kNotOpen);

    CKVXSYMKEY key = kernel.WorkstationKey;
    if (key.IsZero()) {
        SecureArray<CKVXSYMKEY::kKeyLength> bytes;
        kernel.RandomBytes(bytes->data(), CKVXSYMKEY::kKeyLength);
        key.Set(bytes->data());
    }

    std::vector<PunchedUser> users;
    for (std::string& name : miniUserNames(*kernel.MiniDb)) users.emplace_back().name = std::move(name);
    for (PunchedUser& user : users) prepare(kernel, key, user);

    std::size_t stored = 0;
    try {
        for (; stored < users.size(); ++stored) {
            // Counted as stored once either record may have changed.
            kernel.UserDb->PutUser(*users[stored].changed);
            kernel.MiniDb->PutMini(*users[stored].changed);
        }
    } catch (...) {
        restore(kernel, users, stored + 1);
        throw;
    }
    kernel.WorkstationKey = key;
    return 1;
}

}  // namespace osv::kvx

extern "C" KVX_API int32_t KVXUserPunchDosFat(tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(
        status, [&](CKVXKernel& kernel) { return osv::kvx::PunchWorkstationKey(kernel); },
        osv::kvx::kGuardFileErrors);
}
