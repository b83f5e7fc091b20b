// DER keys from outside (a user's public key from the database or a peer, a
// private key from its store) and the MD5 DigestInfo inside a signature. The
// reader must refuse or give integers that encode and read back unchanged,
// and the key objects built on it must hand out the same integers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/core/toolkit/der.h"
#include "security-library/core/toolkit/toolkit.h"

using osv::kvx::SecureBytes;
using namespace osv::kvx::toolkit;

namespace {

bool same(const CryptoByteItem& item, const SecureBytes& bytes) {
    // Key objects hand integers out in their shortest form, as the reader does.
    std::size_t skip = 0;
    while (skip < bytes.size() && bytes[skip] == 0) ++skip;
    return item.len == bytes.size() - skip &&
           (item.len == 0 || std::memcmp(item.data, bytes.data() + skip, item.len) == 0);
}

void publicKey(const std::uint8_t* data, std::size_t size) {
    der::PublicKeyIntegers integers;
    const int rc = der::decodePublicKey(data, size, integers);
    OSV_FUZZ_CHECK(rc == kOk || rc == kInputData || rc == kWrongKeyInfo);

    KeyObject key;
    std::vector<std::uint8_t> copy(data, data + size);
    CryptoByteItem item{copy.data(), static_cast<unsigned int>(copy.size())};
    OSV_FUZZ_CHECK(key.create() == kOk);
    OSV_FUZZ_CHECK(CryptoSetKeyInfo(key.get(), KeyInfoPublicBER, &item) == rc);
    if (rc != kOk) return;

    SecureBytes encoded;
    if (der::encodePublicKey(integers, encoded) == kOk) {
        der::PublicKeyIntegers again;
        OSV_FUZZ_CHECK(der::decodePublicKey(encoded.data(), encoded.size(), again) == kOk);
        OSV_FUZZ_CHECK(again.modulus == integers.modulus && again.exponent == integers.exponent);
    }
    void* value = nullptr;
    OSV_FUZZ_CHECK(CryptoGetKeyInfo(&value, key.get(), KeyInfoRSAPublic) == kOk);
    const auto* rsa = static_cast<const CryptoRSAPublicKey*>(value);
    OSV_FUZZ_CHECK(same(rsa->modulus, integers.modulus) && same(rsa->exponent, integers.exponent));
}

void privateKey(const std::uint8_t* data, std::size_t size) {
    der::PrivateKeyIntegers integers;
    const int rc = der::decodePrivateKey(data, size, integers);
    OSV_FUZZ_CHECK(rc == kOk || rc == kInputData || rc == kWrongKeyInfo);

    KeyObject key;
    std::vector<std::uint8_t> copy(data, data + size);
    CryptoByteItem item{copy.data(), static_cast<unsigned int>(copy.size())};
    OSV_FUZZ_CHECK(key.create() == kOk);
    const int set = CryptoSetKeyInfo(key.get(), KeyInfoPrivateBER, &item);
    // A key the reader takes may still be refused when its missing values
    // cannot be completed.
    OSV_FUZZ_CHECK(rc == kOk ? (set == kOk || set == kInputData) : set == rc);
    if (set != kOk) return;

    SecureBytes encoded;
    if (der::encodePrivateKey(integers, encoded) == kOk) {
        der::PrivateKeyIntegers again;
        OSV_FUZZ_CHECK(der::decodePrivateKey(encoded.data(), encoded.size(), again) == kOk);
        OSV_FUZZ_CHECK(again.modulus == integers.modulus && again.publicExponent == integers.publicExponent &&
                       again.privateExponent == integers.privateExponent && again.prime1 == integers.prime1 &&
                       again.prime2 == integers.prime2 && again.exponent1 == integers.exponent1 &&
                       again.exponent2 == integers.exponent2 && again.coefficient == integers.coefficient);
    }

    void* value = nullptr;
    OSV_FUZZ_CHECK(CryptoGetKeyInfo(&value, key.get(), KeyInfoRSAPrivate) == kOk);
    const auto* rsa = static_cast<const CryptoRSAPrivateKey*>(value);
    // The primes and CRT values are kept as read; the other three are
    // completed when they read as zero.
    OSV_FUZZ_CHECK(same(rsa->prime[0], integers.prime1) && same(rsa->prime[1], integers.prime2) &&
                   same(rsa->primeExponent[0], integers.exponent1) &&
                   same(rsa->primeExponent[1], integers.exponent2) &&
                   same(rsa->coefficient, integers.coefficient));
    if (rsa->modulus.len && !integers.modulus.empty()) OSV_FUZZ_CHECK(same(rsa->modulus, integers.modulus));

    // The public half, and the whole key written as DER again from its
    // integers.
    OSV_FUZZ_CHECK(CryptoGetKeyInfo(&value, key.get(), KeyInfoRSAPublic) == kOk);
    const auto* pub = static_cast<const CryptoRSAPublicKey*>(value);
    OSV_FUZZ_CHECK(
        pub->modulus.len == rsa->modulus.len &&
        (pub->modulus.len == 0 || std::memcmp(pub->modulus.data, rsa->modulus.data, pub->modulus.len) == 0));

    KeyObject fromIntegers;
    if (fromIntegers.create(KeyInfoRSAPrivate, rsa) != kOk) return;
    void* der = nullptr;
    if (CryptoGetKeyInfo(&der, fromIntegers.get(), KeyInfoPrivateBER) != kOk) return;
    const auto* written = static_cast<const CryptoByteItem*>(der);
    der::PrivateKeyIntegers back;
    OSV_FUZZ_CHECK(der::decodePrivateKey(written->data, written->len, back) == kOk);
    OSV_FUZZ_CHECK(same(rsa->prime[0], back.prime1) && same(rsa->prime[1], back.prime2));
}

void digestInfo(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kDigest[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                                 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    const int rc = der::checkMd5DigestInfo(data, size, kDigest);
    OSV_FUZZ_CHECK(rc == kOk || rc == kInputData || rc == kSignature);
    if (rc == kOk) {
        // Only the one encoding of this digest is accepted.
        std::uint8_t expected[der::kMd5DigestInfoSize];
        der::encodeMd5DigestInfo(kDigest, expected);
        OSV_FUZZ_CHECK(size == sizeof expected && std::memcmp(data, expected, size) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    publicKey(data, size);
    privateKey(data, size);
    digestInfo(data, size);
    return 0;
}
