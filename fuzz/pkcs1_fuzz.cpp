// PKCS #1 blocks as they come back out of RSA: a ciphertext or a signature
// from outside opens to a block the attacker may choose freely. The fuzzer
// picks the block; the target runs it through the raw RSA operation the other
// way round and hands the result to the toolkit, which must unpad exactly as
// the block says, and must accept a signature only when it is the one
// signature of the message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/rsa_test_key.h"
#include "security-library/core/toolkit/bignum.h"
#include "security-library/core/toolkit/rsa.h"
#include "security-library/core/toolkit/toolkit.h"

using namespace osv::kvx::toolkit;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t kMessage[] = {'f', 'u', 'z', 'z'};

struct Keys {
    KeyObject privateKey, publicKey;
    std::shared_ptr<const RsaPrivateKey> raw;
    std::size_t k = 0;
    Bytes signature;  // the one signature of kMessage

    Keys() {
        OSV_FUZZ_CHECK(osv::fuzz::makeTestKeys(privateKey, publicKey) == kOk);
        void* value = nullptr;
        OSV_FUZZ_CHECK(CryptoGetKeyInfo(&value, privateKey.get(), KeyInfoRSAPrivate) == kOk);
        const auto* v = static_cast<const CryptoRSAPrivateKey*>(value);
        auto integer = [](const CryptoByteItem& i) { return BigInt::fromBytes(i.data, i.len); };
        OSV_FUZZ_CHECK(
            RsaPrivateKey::make(integer(v->modulus), integer(v->publicExponent), integer(v->privateExponent),
                                integer(v->prime[0]), integer(v->prime[1]), integer(v->primeExponent[0]),
                                integer(v->primeExponent[1]), integer(v->coefficient), raw) == kOk);
        k = raw->modulusBytes;

        AlgorithmObject signer;
        OSV_FUZZ_CHECK(signer.create(InfoMD5WithRSA) == kOk);
        OSV_FUZZ_CHECK(CryptoSignInit(signer.get(), privateKey.get(), CryptoChooser, nullptr) == kOk);
        OSV_FUZZ_CHECK(CryptoSignUpdate(signer.get(), kMessage, sizeof kMessage, nullptr) == kOk);
        signature.resize(k);
        unsigned int n = 0;
        OSV_FUZZ_CHECK(CryptoSignFinal(signer.get(), signature.data(), &n, k, nullptr, nullptr) == kOk &&
                       n == k);
    }
};

const Keys& keys() {
    static const Keys instance;
    return instance;
}

// The block through x^e (public) or x^d (private): what a peer would have to
// send for the other side to open it to this block.
bool through(const Bytes& block, bool privateKey, Bytes& out) {
    const Keys& ks = keys();
    const BigInt x = BigInt::fromBytes(block.data(), block.size());
    BigInt y;
    const int rc = privateKey ? rsaPrivateOperation(*ks.raw, x, y, nullptr)
                              : rsaPublicOperation(*ks.raw->publicKey(), x, y, nullptr);
    if (rc != kOk) return false;
    out.assign(ks.k, 0);
    return y.toBytes(out.data(), out.size());
}

struct Opened {
    int rc;
    Bytes data;
};

// A decryption through the toolkit; the output room is exactly what the
// block holds, so a write past it lands outside the allocation.
Opened decrypt(CryptoInfoType info, const KeyObject& key, const Bytes& cipher, std::size_t room) {
    AlgorithmObject object;
    OSV_FUZZ_CHECK(object.create(info) == kOk);
    OSV_FUZZ_CHECK(CryptoDecryptInit(object.get(), key.get(), CryptoChooser, nullptr) == kOk);
    unsigned int n = 0;
    OSV_FUZZ_CHECK(CryptoDecryptUpdate(object.get(), nullptr, &n, 0, cipher.data(),
                                       static_cast<unsigned int>(cipher.size()), nullptr, nullptr) == kOk);
    Bytes out(room);
    n = 0;
    const int rc =
        CryptoDecryptFinal(object.get(), out.data(), &n, static_cast<unsigned int>(room), nullptr, nullptr);
    if (rc != kOk) return {rc, {}};
    OSV_FUZZ_CHECK(n <= room);
    out.resize(n);
    return {rc, out};
}

void openBlock(const Bytes& block, int blockType) {
    const Keys& ks = keys();
    Bytes cipher;
    // Type 2 is what the private key opens, type 1 what the public key opens.
    if (!through(block, blockType == 1, cipher)) return;
    std::size_t offset = 0, length = 0;
    const int expected = pkcs1Unpad(blockType, block.data(), block.size(), offset, length);
    const Opened opened =
        decrypt(blockType == 2 ? InfoRSAPrivatePad : InfoRSAPublicPad,
                blockType == 2 ? ks.privateKey : ks.publicKey, cipher, expected == kOk ? length : ks.k);
    OSV_FUZZ_CHECK(opened.rc == expected);
    if (expected == kOk) OSV_FUZZ_CHECK(opened.data == Bytes(block.begin() + offset, block.end()));
}

void verifyBlock(const Bytes& block) {
    const Keys& ks = keys();
    Bytes signature;
    if (!through(block, true, signature)) return;
    AlgorithmObject verifier;
    OSV_FUZZ_CHECK(verifier.create(InfoMD5WithRSA) == kOk);
    OSV_FUZZ_CHECK(CryptoVerifyInit(verifier.get(), ks.publicKey.get(), CryptoChooser, nullptr) == kOk);
    OSV_FUZZ_CHECK(CryptoVerifyUpdate(verifier.get(), kMessage, sizeof kMessage, nullptr) == kOk);
    const int rc = CryptoVerifyFinal(verifier.get(), signature.data(),
                                     static_cast<unsigned int>(signature.size()), nullptr, nullptr);
    OSV_FUZZ_CHECK(rc == kOk || rc == kInputData || rc == kSignature);
    // RSA is one to one: only the block of the one signature may pass.
    OSV_FUZZ_CHECK((rc == kOk) == (signature == ks.signature));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int use = in.ConsumeIntegralInRange(0, 2);
    // The block as the fuzzer writes it, from its first byte, zero-filled.
    Bytes block = in.ConsumeRemainingBytes<std::uint8_t>();
    block.resize(keys().k, 0);
    switch (use) {
        case 0:
            openBlock(block, 2);
            break;
        case 1:
            openBlock(block, 1);
            break;
        default:
            verifyBlock(block);
            break;
    }
    return 0;
}
