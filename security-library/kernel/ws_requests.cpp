// The workstation requests of callers outside the system: whether an
// identifier was deleted, a user's raw mini record for the boot side, and
// the group and product functions, which have no work yet.
#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kernel/ws_requests.h"

namespace osv::kvx {

int GetMiniUser(CKVXKernel& kernel, const char* name, std::uint8_t* buffer, tdKVXVALIDATE* status) {
    CKVXUSER user;
    user.Name.Set(name);
    std::fill_n(buffer, kRecordLimit, 0);
    if (!kernel.MiniDb) raise(kNotOpen);
    CKVXDBMini& mini = *kernel.MiniDb;
    if (!mini.GetMini(user, status, 0)) return 0;
    // Only the record itself: the rest of the database's buffer may still
    // hold an earlier, longer record of another user.
    const std::uint8_t* record = mini.RecordBuffer();
    const std::size_t used = std::min<std::size_t>(decodePrefix(record).usedSize, kRecordLimit);
    std::memcpy(buffer, record, used);
    // Until the user's next password change the workstation key lies in the
    // record unsealed; it goes only to that user and to a holder of the
    // uninstall right, who could have it from KVXIsOkToUninstall anyway.
    const bool mayHaveKey =
        kernel.LoggedOn && (kernel.CurrentUser.Id == user.Id || kernel.CurrentUser.HasRight(kRightUninstall));
    if (user.MustChange.IsSet() && !mayHaveKey) {
        // The record passed its checks when it was read: the areas lie back
        // to back inside its data.
        std::uint8_t* data = buffer + kPrefixSize;
        const std::size_t at = kMiniRecordFixedSize + win::loadU16(data + kMiniRecordAreaLengthsAt);
        const std::size_t length = win::loadU16(data + kMiniRecordAreaLengthsAt + 2);
        std::fill_n(data + at, length, 0);
    }
    return 1;
}

}  // namespace osv::kvx

extern "C" {

KVX_API int32_t KVXIsUuidDeleted(tdKVXUUID* id) {
    return osv::kvx::kernelCall(
        0, [&](CKVXKernel& kernel) { return id ? kernel.DeletedList.IsDeleted(*id) : 0; });
}

KVX_API int32_t KVXWSGetMiniUser(char* name, void* buffer, tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!name || !buffer) osv::kvx::raise(osv::kvx::kBadArea);
        return osv::kvx::GetMiniUser(kernel, name, static_cast<std::uint8_t*>(buffer), status);
    });
}

// Groups and products were planned and never given any work: each answers
// yes and reads none of its arguments.
KVX_API int32_t KVXWSGroupAdd(void) {
    return 1;
}
KVX_API int32_t KVXWSGroupDelete(void) {
    return 1;
}
KVX_API int32_t KVXWSGroupGet(void) {
    return 1;
}
KVX_API int32_t KVXWSGroupGetCount(void) {
    return 1;
}
KVX_API int32_t KVXWSGroupGetList(void) {
    return 1;
}
KVX_API int32_t KVXWSGroupSet(void) {
    return 1;
}
KVX_API int32_t KVXWSProductAdd(void) {
    return 1;
}
KVX_API int32_t KVXWSProductDelete(void) {
    return 1;
}
KVX_API int32_t KVXWSProductGet(void) {
    return 1;
}
KVX_API int32_t KVXWSProductGetCount(void) {
    return 1;
}
KVX_API int32_t KVXWSProductGetList(void) {
    return 1;
}
KVX_API int32_t KVXWSProductSet(void) {
    return 1;
}

}  // extern "C"
