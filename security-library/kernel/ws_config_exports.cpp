// KVXWSConfigGet, KVXWSConfigSet and KVXWSPasswordSet.
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/ws_config_update.h"

namespace kvx = osv::kvx;

namespace {

// The span views the caller's own struct, so whatever is written through it reaches the caller
// directly. A null pointer raises kBadArea.
std::span<std::uint8_t, kvx::kWSConfigSize> recordOf(tdKVXWSCONFIG* cfg) {
    if (!cfg) kvx::raise(kvx::kBadArea);
    return std::span<std::uint8_t, kvx::kWSConfigSize>(kvx::bytesOf(*cfg), kvx::kWSConfigSize);
}

}  // namespace

extern "C" {

KVX_API int32_t KVXWSConfigGet(tdKVXWSCONFIG* cfg, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        // Taken first, so that a null pointer raises before the kernel's configuration is touched.
        auto record = recordOf(cfg);
        kernel.Config.RecordNumber = kvx::kConfigurationRecord;
        int result = 0;
        // Without a database the result stays 0 with kNotOpen in the status, yet the record is
        // still filled below.
        if (kernel.ConfigDb)
            result = kernel.ConfigDb->GetRecord(kernel.Config, status, 1);
        else
            kvx::setStatus(status, kvx::kNotOpen, 0);
        // After a failed read too: the caller gets what this process holds.
        kernel.Config.WSConfigToPublic(record.data());
        return result;
    });
}

KVX_API int32_t KVXWSConfigSet(tdKVXWSCONFIG* cfg, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        // The record goes both ways: the stored values and the change date come back in it.
        // Failures leave as exceptions.
        kvx::writeWorkstationConfig(kernel, recordOf(cfg), kvx::ConfigWriter::Program);
        return 1;
    });
}

KVX_API int32_t KVXWSPasswordSet(tdKVXWSCONFIG* cfg, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        // This right alone is not enough for every change: the inner call still applies the logon
        // check and the right of each changed field, such as kRightKeyLength for a key size.
        if (!kernel.CurrentUser.HasRight(kvx::kRightConfiguration)) kvx::raise(kvx::kNoRights);
        return KVXWSConfigSet(cfg, status);
    });
}

}  // extern "C"
