// KVXQueryBootlockRemove: which boot-lock removal markers exist.
#include "security-library/kernel/boot_markers.h"

#include <cstring>
#include <optional>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kernel/user_exports.h"

namespace osv::kvx {
namespace {

const std::string kDefaultMarkerPassword(10, '\v');

bool markerExists(CKVXKernel& kernel, std::string_view name) {
    tdKVXUSER record{};
    std::memcpy(record.name, name.data(), name.size());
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
