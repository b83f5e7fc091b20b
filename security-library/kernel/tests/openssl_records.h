#pragma once
// Reads a database record's signature block and checks the signature with
// OpenSSL, an implementation independent of the library's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/testing/openssl_reference.h"

namespace osv::kvx::testing {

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
    out.verifies = opensslVerifiesMd5Rsa(publicDer, &slot[12], signedLength, &slot[block + 222], s);
    return out;
}

}  // namespace osv::kvx::testing
