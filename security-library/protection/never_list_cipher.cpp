/*
 * Runs RC4 in place over a caller's buffer by filling a request for KernelCrypto, and sums bytes
 * into a 16-bit checksum. The C exports at the end pass through to these two functions inside
 * korvidExportThrowing.
 */
#include "security-library/protection/never_list_cipher.h"

#include <limits>
#include <stdexcept>

#include "security-library/kernel/kernel_crypto.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/korvid_export.h"

namespace osv::kvx {

void neverListCipher(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> key, bool encrypt) {
    constexpr std::size_t kLimit = std::numeric_limits<std::uint16_t>::max();
    // The request holds 16-bit lengths: unchecked, a size of 65536 would be cast to 0.
    if (bytes.size() > kLimit || key.size() > kLimit) throw std::length_error("never-list piece too long");
    // RC4 needs none of the kernel's state (no random generator, no keys of
    // users), so a crypto object of its own serves each call.
    KernelCrypto crypto;
    tdKVXCRYPT request{};
    request.key = const_cast<std::uint8_t*>(key.data());
    request.keyLength = static_cast<std::uint16_t>(key.size());
    request.input = bytes.data();
    request.inputLength = static_cast<std::uint16_t>(bytes.size());
    // Output is the input buffer itself; RC4 keeps the length, so the same size is room enough.
    request.output = bytes.data();
    request.outputRoom = static_cast<std::uint16_t>(bytes.size());
    if (encrypt)
        crypto.EncryptRC4(&request);
    else
        crypto.DecryptRC4(&request);
}

std::uint16_t neverListChecksum(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = kNeverListChecksumBase;
    // The bytes 0x41 and 0x42 give 0x20E5 + 0x83 = 0x2168. Zero bytes add nothing, so a field's
    // zero padding does not change its sum.
    for (std::uint8_t b : bytes) sum = static_cast<std::uint16_t>(sum + b);
    return sum;
}

}  // namespace osv::kvx

int KORVID_EncryptRC4(uint8_t* buffer, uint16_t length, const uint8_t* key, uint16_t keyLength) {
    return osv::kvx::korvidExportThrowing([&] {
        // A null pointer becomes an empty span whatever length came with it.
        osv::kvx::neverListCipher({buffer, buffer ? length : 0u}, {key, key ? keyLength : 0u}, true);
        return 1;
    });
}

int KORVID_DecryptRC4(uint8_t* buffer, uint16_t length, const uint8_t* key, uint16_t keyLength) {
    return osv::kvx::korvidExportThrowing([&] {
        osv::kvx::neverListCipher({buffer, buffer ? length : 0u}, {key, key ? keyLength : 0u}, false);
        return 1;
    });
}

uint16_t KORVID_Checksum(const uint8_t* bytes, uint16_t length) {
    return osv::kvx::korvidExportThrowing([&] {
        return osv::kvx::neverListChecksum({bytes, bytes ? length : 0u});
    });
}
