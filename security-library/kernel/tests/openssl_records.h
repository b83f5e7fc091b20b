#pragma once
// Checks a database record's signature with OpenSSL, an implementation
// independent of the library's own.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {

// Whether the MD5-with-RSA signature `sig` of the bytes verifies with the DER
// (SubjectPublicKeyInfo) public key.
inline bool opensslVerifies(const Bytes& publicDer, const std::uint8_t* data, std::size_t length,
                            const std::uint8_t* sig, std::size_t sigLength) {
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

// A record slot as the database holds it (8192 bytes from its prefix on):
// the signer's name, its signed part and whether its signature verifies with
// the key.
struct SlotSignature {
    std::string signer;
    std::size_t dataOffset = 0;  // of the record data in the slot
    bool verifies = false;
};

inline SlotSignature checkSlotSignature(const Bytes& slot, const Bytes& publicDer) {
    SlotSignature out;
    const std::size_t signedLength = numberAt(slot, 22, 4);
    const std::size_t block = 12 + signedLength;
    out.signer = std::string(reinterpret_cast<const char*>(&slot[block]));
    out.dataOffset = 12 + numberAt(slot, 18, 4);
    const std::size_t s = numberAt(slot, block + 220, 2);
    out.verifies = opensslVerifies(publicDer, &slot[12], signedLength, &slot[block + 222], s);
    return out;
}

}  // namespace osv::kvx::testing
