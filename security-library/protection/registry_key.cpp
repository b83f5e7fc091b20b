// KORVID_GetRegistryKey: the product's key as a handle for C callers.
#include <new>
#include <optional>

#include "platform/win/registry.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/korvid_export.h"
#include "security-library/protection/product_directory.h"

// Owns the opened key, so a C caller holds one plain pointer.
struct KORVID_KEY {
    osv::win::Registry key;
};

// The caller owns the result and gives it back to KORVID_CloseRegistryKey. Null means that the key
// did not open or that no memory was left.
KORVID_KEY* KORVID_GetRegistryKey(void) {
    return osv::kvx::korvidExport(static_cast<KORVID_KEY*>(nullptr), []() -> KORVID_KEY* {
        std::optional<osv::win::Registry> key =
            osv::win::Registry::open(osv::win::RegRoot::LocalMachine, osv::kvx::kProductKey);
        if (!key) return nullptr;
        return new (std::nothrow) KORVID_KEY{std::move(*key)};
    });
}

// Null is accepted and does nothing.
void KORVID_CloseRegistryKey(KORVID_KEY* key) {
    delete key;
}
