/*
 * Keeps a user's records in step across the user and mini databases. One operation stores or
 * removes the mini record, one puts the kernel's workstation key into the full record, and one
 * looks for names that an index does not know. A database that is not open is an error for the
 * first two and is passed over by the third.
 */
#include "security-library/kernel/user_operations.h"

#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"

namespace osv::kvx {

int SaveMiniRecord(CKVXKernel& kernel, const CKVXUSER& user) {
    if (!kernel.MiniDb) raise(kNotOpen);
    if (!user.IsClass(kKeyListUserClass) && user.Loggable.IsSet()) return kernel.MiniDb->PutMini(user);
    // Whatever the deletion returns, the answer is 1; only an exception reports a failure here.
    kernel.MiniDb->DeleteByName(user.Name.Get());
    return 1;
}

int DistributeWorkstationKey(CKVXKernel& kernel, CKVXUSER& user, tdKVXVALIDATE* status) {
    return guardExport(status, [&] {
        // Made only while the kernel's key is zero; later calls reuse it, so users share one key.
        if (kernel.WorkstationKey.IsZero()) {
            SecureArray<CKVXSYMKEY::kKeyLength> key;
            kernel.RandomBytes(key->data(), CKVXSYMKEY::kKeyLength);
            kernel.WorkstationKey.Set(key->data());
        }
        if (!kernel.UserDb) raise(kNotOpen);
        tdKVXVALIDATE read{};
        if (!kernel.UserDb->GetUser(user, &read, 1)) raise(read.code, read.reason);
        user.WorkstationKey = kernel.WorkstationKey;
        // Unsealed until the user's next password change seals it.
        user.WorkstationKeyArea.Set(kernel.WorkstationKey.GetBytes(), kernel.WorkstationKey.GetLength());
        user.MustChange.Set(1);
        return kernel.UserDb->PutUser(user);
    });
}

bool NameHeldUnindexed(CKVXKernel& kernel, std::string_view name) {
    for (CKVXDatabase* db :
         {static_cast<CKVXDatabase*>(kernel.UserDb.get()), static_cast<CKVXDatabase*>(kernel.MiniDb.get())}) {
        std::uint32_t offset = 0;
        if (db && !db->FindByName(name, offset) && db->NameHeldInFile(name)) return true;
    }
    return false;
}

}  // namespace osv::kvx
