// The boot-lock removal markers: asking for the removal (a marker added as a
// user), withdrawing it (both deleted) and asking which markers exist.
#include "security-library/kernel/boot_markers.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kernel/user_exports.h"
#include "security-library/kernel/user_record_fields.h"

namespace osv::kvx {
namespace {

const std::string kDefaultMarkerPassword(10, '\v');

// The password block of a marker: as large as a password-change block, the
// password at its start.
constexpr std::size_t kMarkerPasswordBlock = 546;

tdKVXUSER markerRecord(std::string_view name) {
    tdKVXUSER record{};
    std::memcpy(record.name, name.data(), name.size());
    return record;
}

bool markerExists(CKVXKernel& kernel, std::string_view name) {
    tdKVXUSER record = markerRecord(name);
    try {
        return GetUser(kernel, record) == 1;
    } catch (const CKVXException& e) {
        if (e.code == kNotFound) return false;
        throw;
    }
}

}  // namespace

SecureString markerPassword() {
    std::optional<std::string> value =
        readSetting(kSettingsKey, kMarkerPasswordValue, kDefaultMarkerPassword);
    if (!value) return SecureString(kDefaultMarkerPassword);
    SecureString password(value->data(), value->size());
    secureWipe(value->data(), value->size());
    return password;
}

int QueryMarkers(CKVXKernel& kernel, std::int32_t& second) {
    second = 0;
    if (!kernel.LoggedOn) raise(kNoIandA);
    int found = 0;
    if (markerExists(kernel, kSecondMarker)) {
        second = 1;
        found = 1;
    }
    if (markerExists(kernel, kFirstMarker)) found = 1;
    if (!found) raise(kNotFound);
    return 1;
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

// Adding and deleting the markers run as the user functions do, with their
// rights and their lock.
extern "C" KVX_API int32_t KVXRequestBootlockRemove(int32_t second, tdKVXVALIDATE* status) {
    tdKVXUSER record = kvx::markerRecord(second ? kvx::kSecondMarker : kvx::kFirstMarker);
    record.loggable = 1;
    record.origin = kvx::kLocalUserOrigin;
    record.userClass = kvx::kInternalUserClass;
    record.rights = 0;
    kvx::SecureArray<kvx::kMarkerPasswordBlock> block;
    const kvx::SecureString password = kvx::markerPassword();
    std::memcpy(block->data(), password.data(), std::min<std::size_t>(password.size(), 255));
    return KVXUserAdd(&record, reinterpret_cast<char*>(block->data()), status);
}

// Only a marker that exists is deleted: a deletion of nobody would still be
// audited as a user's deletion.
extern "C" KVX_API int32_t KVXCancelBootlockRemove(tdKVXVALIDATE*) {
    kvx::ExportLock lock;
    for (const std::string_view name : {kvx::kSecondMarker, kvx::kFirstMarker}) {
        const bool exists = kvx::kernelCall(false, [&](CKVXKernel& kernel) {
            std::uint32_t offset = 0;
            return kernel.UserDb && kernel.UserDb->FindByName(name, offset) != 0;
        });
        if (!exists) continue;
        tdKVXUSER record = kvx::markerRecord(name);
        tdKVXVALIDATE ignored{};
        KVXUserDelete(&record, &ignored);
    }
    return 1;
}

extern "C" KVX_API int32_t KVXQueryBootlockRemove(int32_t* second, tdKVXVALIDATE* status) {
    if (second) *second = 0;
    return osv::kvx::kernelExport(
        status,
        [&](CKVXKernel& kernel) {
            if (!second) osv::kvx::raise(osv::kvx::kBadArea);
            return osv::kvx::QueryMarkers(kernel, *second);
        },
        osv::kvx::kGuardFileErrors);
}
