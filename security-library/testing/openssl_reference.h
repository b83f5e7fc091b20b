#pragma once
// OpenSSL as the tests' reference implementation of the standard algorithms.
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Whether OpenSSL accepts `sig` as the MD5-with-RSA signature of `data`
// under the public key given as DER (SubjectPublicKeyInfo).
inline bool opensslVerifiesMd5Rsa(const std::vector<std::uint8_t>& publicDer, const std::uint8_t* data,
                                  std::size_t length, const std::uint8_t* sig, std::size_t sigLength) {
    const unsigned char* p = publicDer.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, long(publicDer.size()));
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_md5(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, sig, sigLength, data, length) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace osv::kvx::testing
