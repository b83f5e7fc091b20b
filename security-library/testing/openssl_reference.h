#pragma once
// OpenSSL as the tests' reference implementation of the standard algorithms.
#include <openssl/provider.h>

#include <stdexcept>

namespace osv::kvx::testing {

// Loads OpenSSL's legacy provider (for DES and RC4) next to the default one,
// once per process.
inline void loadLegacyProvider() {
    struct Providers {
        OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ~Providers() {
            if (legacy) OSSL_PROVIDER_unload(legacy);
            if (base) OSSL_PROVIDER_unload(base);
        }
    };
    static const Providers providers;
    if (!providers.legacy) throw std::runtime_error("OpenSSL legacy provider not available");
}

}  // namespace osv::kvx::testing
