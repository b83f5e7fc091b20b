// RSA key-pair generation: keys that OpenSSL accepts, primes found exactly
// where the draw rules put them, and the parameter checks.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>

#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

// Generates RSA key pairs from seeded MD5 random objects and checks them in two ways: OpenSSL
// validates the encoded private key, and the primes are rebuilt from a second generator with the
// same seed. A random object has to be created, initialised and updated before it can feed a
// generation, and the keygen object has to be initialised before it fills the two key objects. The
// prime test needs the stream to be reproducible, since it draws the same bytes again and searches
// upward from them. The other tests cover refused parameters, unusable objects and cancellation.
tk::AlgorithmObject seededRandom(const std::string& seed) {
    tk::AlgorithmObject r;
    EXPECT_EQ(r.create(InfoMD5Random), 0);
    EXPECT_EQ(CryptoRandomInit(r.get(), CryptoChooser), 0);
    for (int i = 0; i < 2; ++i) {  // past the warm-up, as the kernel seeds it
        const Bytes s = bytesOf(seed + char('0' + i));
        EXPECT_EQ(CryptoRandomUpdate(r.get(), s.data(), static_cast<unsigned>(s.size())), 0);
    }
    return r;
}

// Returns the first nonzero code of create, init and generate, so a refusal at any step reaches
// the test unchanged; -1 stands for a key object that could not be created. Key objects that
// already exist are passed on as they are, which lets a test reuse a pair and reach the
// already-set check.
int generate(unsigned bits, CryptoAlgorithmObject random, tk::KeyObject& publicKey, tk::KeyObject& privateKey,
             const Bytes& exponent = {3}, const CryptoSurrender* surrender = nullptr) {
    CryptoRSAKeyGenParams params{
        bits, {const_cast<std::uint8_t*>(exponent.data()), static_cast<unsigned>(exponent.size())}};
    tk::AlgorithmObject object;
    if (int rc = object.create(InfoRSAKeyGen, &params)) return rc;
    if (int rc = CryptoGenerateInit(object.get(), CryptoChooser, surrender)) return rc;
    if (!publicKey && publicKey.create()) return -1;
    if (!privateKey && privateKey.create()) return -1;
    return CryptoGenerateKeypair(object.get(), publicKey.get(), privateKey.get(), random, surrender);
}

const CryptoRSAPrivateKey& privateValue(const tk::KeyObject& key) {
    void* value = nullptr;
    EXPECT_EQ(CryptoGetKeyInfo(&value, key.get(), KeyInfoRSAPrivate), 0);
    return *static_cast<CryptoRSAPrivateKey*>(value);
}

struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
Bn bn(const CryptoByteItem& item) {
    return Bn(BN_bin2bn(item.data, static_cast<int>(item.len), nullptr));
}
Bn bn(const Bytes& b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// OpenSSL's full check of a private key read from our PKCS #8 bytes.
bool opensslAccepts(const tk::KeyObject& privateKey) {
    void* value = nullptr;
    EXPECT_EQ(CryptoGetKeyInfo(&value, privateKey.get(), KeyInfoPrivateBER), 0);
    const auto* item = static_cast<CryptoByteItem*>(value);
    // d2i_AutoPrivateKey advances the pointer it is given, so it works on a copy and item->data
    // stays at the start of the encoding.
    const unsigned char* p = item->data;
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(item->len));
    if (!key) return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = EVP_PKEY_check(ctx) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// The candidate of the draw rules: 2 * ceil(bits / 16) bytes from offset, the
// pairs in reverse order, read big-endian; top two bits and bit 0 set.
Bn candidate(const Bytes& drawn, std::size_t offset, int bits) {
    // A 257-bit candidate takes 17 pairs, 34 bytes or 272 bits, and the mask below drops the top
    // 15. Only the order of the pairs is reversed, not the bytes inside one: 01 02 03 04 becomes
    // 03 04 01 02.
    const std::size_t pairs = static_cast<std::size_t>(bits + 15) / 16;
    Bytes reversed;
    for (std::size_t i = pairs; i-- > 0;) {
        reversed.push_back(drawn[offset + 2 * i]);
        reversed.push_back(drawn[offset + 2 * i + 1]);
    }
    Bn c = bn(reversed);
    BN_mask_bits(c.get(), bits);
    BN_set_bit(c.get(), bits - 1);
    // With both top bits set, each factor is at least 1.5 * 2^(bits - 1). The product of two is
    // then at least 2.25 * 2^(B - 2), above 2^(B - 1), so the modulus gets its full B bits.
    BN_set_bit(c.get(), bits - 2);
    BN_set_bit(c.get(), 0);
    return c;
}

// The first x = c, c + 2, ... that is prime with x - 1 not a multiple of 3.
Bn firstPrimeFrom(const BIGNUM* c) {
    BN_CTX* ctx = BN_CTX_new();
    Bn x(BN_dup(c));
    // If x mod 3 is 1, then 3 divides x - 1 and the exponent 3 has no inverse. From 31, a prime
    // that is 1 mod 3, the search passes 33, 35, 37 and 39 and stops at 41.
    while (BN_check_prime(x.get(), ctx, nullptr) != 1 || BN_mod_word(x.get(), 3) == 1)
        BN_add_word(x.get(), 2);
    BN_CTX_free(ctx);
    return x;
}

}  // namespace

TEST(RsaKeyGen, KeysPassOpenSslChecks) {
    auto random = seededRandom("keys");
    // Both accepted limits, 256 and 2048, are covered, as are odd lengths, where one prime is a
    // bit longer than the other.
    for (unsigned bits : {256u, 360u, 511u, 512u, 513u, 1024u, 2048u}) {
        tk::KeyObject pub, priv;
        ASSERT_EQ(generate(bits, random.get(), pub, priv), 0) << bits;
        const auto& v = privateValue(priv);
        EXPECT_EQ(BN_num_bits(bn(v.modulus).get()), static_cast<int>(bits));
        EXPECT_EQ(Bytes(v.publicExponent.data, v.publicExponent.data + v.publicExponent.len), Bytes{3});
        EXPECT_GT(BN_cmp(bn(v.prime[0]).get(), bn(v.prime[1]).get()), 0) << "p is the larger prime";
        EXPECT_TRUE(opensslAccepts(priv)) << bits;
        // The public object holds the same modulus and exponent.
        void* value = nullptr;
        ASSERT_EQ(CryptoGetKeyInfo(&value, pub.get(), KeyInfoRSAPublic), 0);
        EXPECT_EQ(BN_cmp(bn(static_cast<CryptoRSAPublicKey*>(value)->modulus).get(), bn(v.modulus).get()), 0);
        if (bits == 512) {
            void* der = nullptr;
            ASSERT_EQ(CryptoGetKeyInfo(&der, pub.get(), KeyInfoPublicBER), 0);
            // The 92 bytes are 2 for the outer header, 15 for the algorithm, 3 for the BIT STRING
            // header and its unused-bits byte, 2 for the inner header, 67 for the modulus with its
            // leading zero and 3 for the exponent.
            EXPECT_EQ(static_cast<CryptoByteItem*>(der)->len, 92u);
        }
    }
}

TEST(RsaKeyGen, PrimesLieWhereTheDrawRulesPutThem) {
    for (unsigned bits : {256u, 512u, 513u, 1000u}) {
        auto random = seededRandom("draw" + std::to_string(bits));
        auto twin = seededRandom("draw" + std::to_string(bits));
        tk::KeyObject pub, priv;
        ASSERT_EQ(generate(bits, random.get(), pub, priv), 0);

        // One attempt draws 4 * floor((B + 1) / 32) + 4 bytes.
        Bytes drawn(4 * ((bits + 1) / 32) + 4);
        ASSERT_EQ(CryptoGenerateRandomBytes(twin.get(), drawn.data(), static_cast<unsigned>(drawn.size())),
                  0);
        const int firstBits = static_cast<int>((bits + 1) / 2),
                  secondBits = static_cast<int>(bits) - firstBits;
        const Bn first = firstPrimeFrom(candidate(drawn, 0, firstBits).get());
        const Bn second = firstPrimeFrom(
            candidate(drawn, 2 * static_cast<std::size_t>(firstBits / 16) + 2, secondBits).get());
        const BIGNUM* p = BN_cmp(first.get(), second.get()) > 0 ? first.get() : second.get();
        const BIGNUM* q = p == first.get() ? second.get() : first.get();
        const auto& v = privateValue(priv);
        EXPECT_EQ(BN_cmp(bn(v.prime[0]).get(), p), 0) << bits;
        EXPECT_EQ(BN_cmp(bn(v.prime[1]).get(), q), 0) << bits;

        // Nothing more was drawn: both generators go on alike.
        Bytes a(16), b(16);
        ASSERT_EQ(CryptoGenerateRandomBytes(random.get(), a.data(), 16), 0);
        ASSERT_EQ(CryptoGenerateRandomBytes(twin.get(), b.data(), 16), 0);
        EXPECT_EQ(a, b) << bits;
    }
}

TEST(RsaKeyGen, ParametersAndObjectsAreChecked) {
    auto random = seededRandom("checks");
    const struct {
        unsigned bits;
        Bytes exponent;
        int code;
    } cases[] = {
        {255, {3}, tk::kModulusLength},
        {2049, {3}, tk::kModulusLength},
        {256, {4}, tk::kExponentEven},
        {256, {}, tk::kExponentEven},
        {256, Bytes(32, 0xFF), tk::kExponentLength},  // 256 bits: as long as the modulus
        {256, Bytes(31, 0xFF), 0},
    };
    for (const auto& c : cases) {
        CryptoRSAKeyGenParams params{
            c.bits, {const_cast<std::uint8_t*>(c.exponent.data()), static_cast<unsigned>(c.exponent.size())}};
        tk::AlgorithmObject object;
        // Creation accepts even the bad parameters; the refusal has to come from the init call.
        ASSERT_EQ(object.create(InfoRSAKeyGen, &params), 0);
        EXPECT_EQ(CryptoGenerateInit(object.get(), CryptoChooser, nullptr), c.code) << c.bits;
    }

    tk::KeyObject pub, priv;
    // This call creates pub and priv but leaves them empty, so the next two calls reuse them. The
    // first success fills them, and only then does a repeat meet the already-set check.
    EXPECT_EQ(generate(256, nullptr, pub, priv), tk::kBadRandomObject);
    tk::AlgorithmObject unready;
    ASSERT_EQ(unready.create(InfoMD5Random), 0);
    EXPECT_EQ(generate(256, unready.get(), pub, priv), tk::kRandomNotInitialised);
    ASSERT_EQ(generate(256, random.get(), pub, priv), 0);
    EXPECT_EQ(generate(256, random.get(), pub, priv), tk::kKeyAlreadySet);

    // The cancel callback is asked during the search and stops it.
    int calls = 0;
    // The first five calls return 0 and the sixth returns 1. A final count of 6 therefore also
    // shows that the callback is not asked again after it has said stop.
    CryptoSurrender stopSoon{[](void* user) { return ++*static_cast<int*>(user) > 5 ? 1 : 0; }, &calls};
    tk::KeyObject pub2, priv2;
    EXPECT_EQ(generate(512, random.get(), pub2, priv2, {3}, &stopSoon), tk::kCancelled);
    EXPECT_EQ(calls, 6);
    void* value = nullptr;
    EXPECT_EQ(CryptoGetKeyInfo(&value, priv2.get(), KeyInfoRSAPrivate), tk::kKeyNotSet);  // nothing changed
}

TEST(RsaKeyGen, SameSeedSameKey) {
    auto a = seededRandom("same"), b = seededRandom("same"), c = seededRandom("other");
    tk::KeyObject pa, qa, pb, qb, pc, qc;
    ASSERT_EQ(generate(512, a.get(), pa, qa), 0);
    ASSERT_EQ(generate(512, b.get(), pb, qb), 0);
    ASSERT_EQ(generate(512, c.get(), pc, qc), 0);
    void *va, *vb, *vc;
    ASSERT_EQ(CryptoGetKeyInfo(&va, qa.get(), KeyInfoPrivateBER), 0);
    ASSERT_EQ(CryptoGetKeyInfo(&vb, qb.get(), KeyInfoPrivateBER), 0);
    ASSERT_EQ(CryptoGetKeyInfo(&vc, qc.get(), KeyInfoPrivateBER), 0);
    auto bytes = [](void* v) {
        auto* item = static_cast<CryptoByteItem*>(v);
        return Bytes(item->data, item->data + item->len);
    };
    // The private encoding carries all the integers of the key, so equal bytes mean equal keys.
    EXPECT_EQ(bytes(va), bytes(vb));
    EXPECT_NE(bytes(va), bytes(vc));
}
