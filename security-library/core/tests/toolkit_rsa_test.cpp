// RSA through the toolkit's objects, with OpenSSL as the independent
// reference: DER encodings byte for byte, MD5-with-RSA signatures byte for
// byte, PKCS #1 blocks across both implementations, generated keys checked,
// and the limits and refusals of the methods.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>

#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

// Starts from an OpenSSL key, splits it into its integers and builds toolkit key objects from
// them, so that both sides compute with the same key. The request helpers run create, init, update
// and final in that order and return the first nonzero code, which the tests compare with the
// expected refusal. DER forms, signatures and type 1 blocks are deterministic and are compared
// byte for byte; type 2 blocks contain random padding and are checked by letting the other side
// decrypt them. The OpenSSL keys sit in one static map, so tests borrow them and must not free
// them.
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The eight integers of a private key, big-endian.
struct Components {
    Bytes n, e, d, p, q, dp, dq, qinv;
};

// Starting from a null pointer makes OpenSSL allocate the BIGNUM, which is freed here after the
// copy. BN_num_bytes gives the shortest length, so the result has no leading zero bytes, and
// comparisons with toolkit integers expect the same form.
Bytes bnParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes b(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    BN_free(bn);
    return b;
}

Components componentsOf(const EVP_PKEY* key) {
    return {bnParam(key, OSSL_PKEY_PARAM_RSA_N),         bnParam(key, OSSL_PKEY_PARAM_RSA_E),
            bnParam(key, OSSL_PKEY_PARAM_RSA_D),         bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
            bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2),   bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
            bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), bnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
}

// OpenSSL keys are made once per size and shared by the tests.
const EVP_PKEY* opensslKey(unsigned bits, unsigned exponent = 3) {
    // The exponent is part of the map key, so a 1024-bit key with 65537 and one with 3 are
    // separate entries. The map keeps ownership, and the returned pointer stays valid for the rest
    // of the run.
    static std::map<std::pair<unsigned, unsigned>, Pkey> keys;
    auto& slot = keys[{bits, exponent}];
    if (!slot) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
        BIGNUM* e = BN_new();
        BN_set_word(e, exponent);
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
        // The set1 call took its own copy of e, so it can be freed before the key is generated.
        BN_free(e);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        slot.reset(key);
    }
    return slot.get();
}

// An OpenSSL key from our components.
Pkey opensslKeyFrom(const Components& c) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder keeps only pointers to the pushed numbers until OSSL_PARAM_BLD_to_param copies
    // their values. They are collected here so that they live past that call and can be freed
    // together at the end.
    std::vector<BIGNUM*> bns;
    auto push = [&](const char* name, const Bytes& v) {
        BIGNUM* bn = BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
        bns.push_back(bn);
        OSSL_PARAM_BLD_push_BN(bld, name, bn);
    };
    push(OSSL_PKEY_PARAM_RSA_N, c.n);
    push(OSSL_PKEY_PARAM_RSA_E, c.e);
    push(OSSL_PKEY_PARAM_RSA_D, c.d);
    push(OSSL_PKEY_PARAM_RSA_FACTOR1, c.p);
    push(OSSL_PKEY_PARAM_RSA_FACTOR2, c.q);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT1, c.dp);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT2, c.dq);
    push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, c.qinv);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* bn : bns) BN_free(bn);
    return Pkey(key);
}

Bytes opensslSpki(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself and returns its length. The bytes are
    // copied out and the buffer goes back through OPENSSL_free.
    const int n = i2d_PUBKEY(key, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Bytes opensslPkcs8(const EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

// The item is a view and owns nothing, so b has to outlive its use. The const_cast is there only
// because the item's data pointer is not const.
CryptoByteItem itemOf(const Bytes& b) {
    return {const_cast<std::uint8_t*>(b.data()), static_cast<unsigned>(b.size())};
}
Bytes bytesOfItem(const CryptoByteItem& item) {
    return Bytes(item.data, item.data + item.len);
}

// Our private key object from components.
tk::KeyObject privateKeyFrom(const Components& c) {
    CryptoRSAPrivateKey v{
        itemOf(c.n),   itemOf(c.e), itemOf(c.d), {itemOf(c.p), itemOf(c.q)}, {itemOf(c.dp), itemOf(c.dq)},
        itemOf(c.qinv)};
    tk::KeyObject key;
    EXPECT_EQ(key.create(KeyInfoRSAPrivate, &v), 0);
    return key;
}

tk::KeyObject publicKeyFrom(const Bytes& n, const Bytes& e) {
    CryptoRSAPublicKey v{itemOf(n), itemOf(e)};
    tk::KeyObject key;
    EXPECT_EQ(key.create(KeyInfoRSAPublic, &v), 0);
    return key;
}

Bytes derOf(CryptoKeyObject key, CryptoInfoType type) {
    void* value = nullptr;
    EXPECT_EQ(CryptoGetKeyInfo(&value, key, type), 0);
    // A failed query leaves value null; the expectation above records it, and the empty result
    // avoids a null dereference so that the test can go on to its comparison.
    return value ? bytesOfItem(*static_cast<CryptoByteItem*>(value)) : Bytes();
}

tk::AlgorithmObject seededRandom(const std::string& seed = "seed") {
    tk::AlgorithmObject r;
    EXPECT_EQ(r.create(InfoMD5Random), 0);
    EXPECT_EQ(CryptoRandomInit(r.get(), CryptoChooser), 0);
    const Bytes s = bytesOf(seed);
    EXPECT_EQ(CryptoRandomUpdate(r.get(), s.data(), static_cast<unsigned>(s.size())), 0);
    return r;
}

// One PKCS #1 request: init, one update, final. Returns the first error.
int pkcs1(CryptoInfoType info, bool encrypt, CryptoKeyObject key, const Bytes& in, Bytes& out,
          CryptoAlgorithmObject random = nullptr) {
    tk::AlgorithmObject object;
    if (int rc = object.create(info)) return rc;
    // All three functions are picked by the same flag, so one request cannot mix the encrypting
    // and decrypting sides.
    const auto init = encrypt ? CryptoEncryptInit : CryptoDecryptInit;
    const auto update = encrypt ? CryptoEncryptUpdate : CryptoDecryptUpdate;
    const auto final = encrypt ? CryptoEncryptFinal : CryptoDecryptFinal;
    if (int rc = init(object.get(), key, CryptoChooser, nullptr)) return rc;
    // 512 bytes are ample room, as the largest modulus accepted here is 2048 bits, or 256 bytes.
    // Tests of too little output room therefore call the toolkit directly instead of using this
    // helper.
    out.assign(512, 0);
    unsigned int len = 0;
    if (int rc = update(object.get(), out.data(), &len, 512, in.data(), static_cast<unsigned>(in.size()),
                        random, nullptr))
        return rc;
    // Final writes from the start of out and overwrites len, so the helper counts on update having
    // put out nothing; the whole block comes from this call. After an error here out keeps its 512
    // bytes, so callers look at it only when the code is 0.
    if (int rc = final(object.get(), out.data(), &len, 512, random, nullptr)) return rc;
    out.resize(len);
    return 0;
}

// A key pair from our own generator (exponent 3).
int generate(unsigned bits, CryptoAlgorithmObject random, tk::KeyObject& publicKey, tk::KeyObject& privateKey,
             const std::uint8_t* exponent = nullptr, unsigned exponentLength = 0,
             const CryptoSurrender* surrender = nullptr) {
    static const std::uint8_t three = 3;
    // With a null exponent the static 3 is used with length 1, and exponentLength is ignored. The
    // 3 is static because params holds only a pointer to it.
    CryptoRSAKeyGenParams params{
        bits, {const_cast<std::uint8_t*>(exponent ? exponent : &three), exponent ? exponentLength : 1}};
    tk::AlgorithmObject object;
    if (int rc = object.create(InfoRSAKeyGen, &params)) return rc;
    if (int rc = CryptoGenerateInit(object.get(), CryptoChooser, surrender)) return rc;
    if (int rc = publicKey.create()) return rc;
    if (int rc = privateKey.create()) return rc;
    return CryptoGenerateKeypair(object.get(), publicKey.get(), privateKey.get(), random, surrender);
}

int sign(CryptoKeyObject key, const Bytes& message, Bytes& signature,
         const CryptoSurrender* surrender = nullptr) {
    // The cancel callback goes to init and final but not to update, so a call count taken by a
    // test covers those two steps. No random object is passed, since the type 1 padding of a
    // signature is fixed.
    tk::AlgorithmObject object;
    if (int rc = object.create(InfoMD5WithRSA)) return rc;
    if (int rc = CryptoSignInit(object.get(), key, CryptoChooser, surrender)) return rc;
    if (int rc =
            CryptoSignUpdate(object.get(), message.data(), static_cast<unsigned>(message.size()), nullptr))
        return rc;
    signature.assign(512, 0);
    unsigned int len = 0;
    if (int rc = CryptoSignFinal(object.get(), signature.data(), &len, 512, nullptr, surrender)) return rc;
    signature.resize(len);
    return 0;
}

int verify(CryptoKeyObject key, const Bytes& message, const Bytes& signature) {
    // A zero result means that the signature matches. A wrong signature and a failed setup step
    // come back through the same return value, so tests compare with the exact code and not just
    // with nonzero.
    tk::AlgorithmObject object;
    if (int rc = object.create(InfoMD5WithRSA)) return rc;
    if (int rc = CryptoVerifyInit(object.get(), key, CryptoChooser, nullptr)) return rc;
    if (int rc =
            CryptoVerifyUpdate(object.get(), message.data(), static_cast<unsigned>(message.size()), nullptr))
        return rc;
    return CryptoVerifyFinal(object.get(), signature.data(), static_cast<unsigned>(signature.size()), nullptr,
                             nullptr);
}

Bytes opensslSign(const EVP_PKEY* key, const Bytes& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_md5(), nullptr, const_cast<EVP_PKEY*>(key));
    std::size_t len = 0;
    // The first call, with no output buffer, only reports the room needed. The second one signs
    // and sets len to the real size, to which out is then cut.
    EVP_DigestSign(ctx, nullptr, &len, message.data(), message.size());
    Bytes out(len);
    EVP_DigestSign(ctx, out.data(), &len, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    out.resize(len);
    return out;
}

bool opensslVerify(const EVP_PKEY* key, const Bytes& message, const Bytes& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_md5(), nullptr, const_cast<EVP_PKEY*>(key));
    const int ok = EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    return ok == 1;
}

// OpenSSL's raw RSA with a given padding, public or private side.
Bytes opensslRsa(const EVP_PKEY* key, bool encrypt, bool privateSide, int padding, const Bytes& in) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(key), nullptr);
    Bytes out(1024);
    // On entry len is the capacity of the buffer and on return the number of bytes written, so it
    // has to be set before whichever call runs below.
    std::size_t len = out.size();
    int ok;
    if (encrypt && !privateSide) {
        EVP_PKEY_encrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
        ok = EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size());
    } else if (!encrypt && privateSide) {
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
        ok = EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size());
    } else if (encrypt) {
        // No digest is set on the context, so with PKCS #1 padding OpenSSL puts a type 1 block
        // around the input as it is. That lets the tests sign content that is not a proper
        // DigestInfo.
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
        ok = EVP_PKEY_sign(ctx, out.data(), &len, in.data(), in.size());
    } else {
        EVP_PKEY_verify_recover_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
        ok = EVP_PKEY_verify_recover(ctx, out.data(), &len, in.data(), in.size());
    }
    EVP_PKEY_CTX_free(ctx);
    // Failure gives an empty result, which looks the same as a recovered message of 0 bytes.
    // Callers that need a real block must check that it is not empty.
    if (ok != 1) return {};
    out.resize(len);
    return out;
}

}  // namespace

TEST(RsaKeys, DerEncodingsEqualOpenSslBothWays) {
    for (unsigned bits : {512u, 1024u, 2048u}) {
        // The 1024-bit key uses 65537, so the encodings are also tested with a three-byte
        // exponent, 01 00 01, besides the one-byte 3.
        const EVP_PKEY* theirs = opensslKey(bits, bits == 1024 ? 65537 : 3);
        const Components c = componentsOf(theirs);
        auto ours = privateKeyFrom(c);
        const Bytes spki = opensslSpki(theirs), pkcs8 = opensslPkcs8(theirs);
        // The comparison is made on hex strings so that a mismatch prints as readable DER.
        EXPECT_EQ(toHex(derOf(ours.get(), KeyInfoPublicBER)), toHex(spki)) << bits;
        EXPECT_EQ(toHex(derOf(ours.get(), KeyInfoPrivateBER)), toHex(pkcs8)) << bits;
        if (bits == 512) {
            EXPECT_EQ(spki.size(), 92u);
        }

        // Their DER read into our key objects gives the same integers back.
        tk::KeyObject fromPkcs8, fromSpki;
        // Both items point into pkcs8 and spki, which stay in scope for the rest of the loop body.
        CryptoByteItem item8 = itemOf(pkcs8), itemPub = itemOf(spki);
        ASSERT_EQ(fromPkcs8.create(KeyInfoPrivateBER, &item8), 0);
        ASSERT_EQ(fromSpki.create(KeyInfoPublicBER, &itemPub), 0);
        void* value = nullptr;
        ASSERT_EQ(CryptoGetKeyInfo(&value, fromPkcs8.get(), KeyInfoRSAPrivate), 0);
        const auto* v = static_cast<CryptoRSAPrivateKey*>(value);
        EXPECT_EQ(bytesOfItem(v->modulus), c.n);
        EXPECT_EQ(bytesOfItem(v->privateExponent), c.d);
        EXPECT_EQ(bytesOfItem(v->coefficient), c.qinv);
        ASSERT_EQ(CryptoGetKeyInfo(&value, fromSpki.get(), KeyInfoRSAPublic), 0);
        EXPECT_EQ(bytesOfItem(static_cast<CryptoRSAPublicKey*>(value)->exponent), c.e);
        // A private key gives its public form; a public key no private form.
        EXPECT_EQ(derOf(fromPkcs8.get(), KeyInfoPublicBER), spki);
        // The public encoding carries only n and e, so there is nothing to build a private form
        // from, and the request has to fail instead of returning a partial key.
        EXPECT_EQ(CryptoGetKeyInfo(&value, fromSpki.get(), KeyInfoPrivateBER), tk::kWrongKeyInfo);
    }
}

TEST(RsaKeys, PrivateKeyFromPrimesAndCrtValuesIsCompleted) {
    const Components c = componentsOf(opensslKey(512));
    // Length 0 marks an integer as absent. Here n, e and d are left out and have to be derived: n
    // is p * q, and e follows from inverting the CRT exponents, for instance dp modulo p - 1.
    CryptoByteItem none{nullptr, 0};
    CryptoRSAPrivateKey partial{
        none, none, none, {itemOf(c.p), itemOf(c.q)}, {itemOf(c.dp), itemOf(c.dq)}, itemOf(c.qinv)};
    tk::KeyObject key;
    ASSERT_EQ(key.create(KeyInfoRSAPrivate, &partial), 0);
    void* value = nullptr;
    ASSERT_EQ(CryptoGetKeyInfo(&value, key.get(), KeyInfoRSAPrivate), 0);
    const auto* v = static_cast<CryptoRSAPrivateKey*>(value);
    EXPECT_EQ(bytesOfItem(v->modulus), c.n);
    EXPECT_EQ(bytesOfItem(v->publicExponent), Bytes{3});
    // d is recombined modulo lcm(p - 1, q - 1): it still inverts e there.
    Components completed = c;
    // The bytes of d are not compared with c.d, since more than one value inverts e. Only d is
    // replaced, so OpenSSL examines the toolkit's value next to its own other seven integers.
    completed.d = bytesOfItem(v->privateExponent);
    Pkey check = opensslKeyFrom(completed);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(check.get(), nullptr);
    EXPECT_EQ(EVP_PKEY_private_check(ctx), 1);
    EVP_PKEY_CTX_free(ctx);
    Bytes signature;
    ASSERT_EQ(sign(key.get(), bytesOf("message"), signature), 0);
    EXPECT_EQ(signature, opensslSign(opensslKey(512), bytesOf("message")));
}

TEST(RsaSignatures, Md5WithRsaEqualsOpenSslAndVerifiesAcross) {
    for (unsigned bits : {512u, 1024u, 2048u}) {
        const EVP_PKEY* theirs = opensslKey(bits);
        auto ours = privateKeyFrom(componentsOf(theirs));
        const Components c = componentsOf(theirs);
        auto ourPublic = publicKeyFrom(c.n, c.e);
        // The lengths sit around MD5's 64-byte blocks: 55 is the longest message that still fits
        // in one block with its 0x80 byte and 8-byte length, and 64 fills a block exactly, so the
        // padding needs another one.
        for (std::size_t length : {0, 1, 55, 64, 1000}) {
            const Bytes message = patternBytes(length, bits + static_cast<unsigned>(length));
            Bytes signature;
            ASSERT_EQ(sign(ours.get(), message, signature), 0);
            EXPECT_EQ(signature, opensslSign(theirs, message)) << bits << " bits, " << length << " bytes";
            EXPECT_TRUE(opensslVerify(theirs, message, signature));
            EXPECT_EQ(verify(ourPublic.get(), message, signature), 0);
            EXPECT_EQ(verify(ours.get(), message, signature), 0);  // the private key verifies too
        }
    }
}

TEST(RsaSignatures, VerificationRefusals) {
    const EVP_PKEY* theirs = opensslKey(512);
    const Components c = componentsOf(theirs);
    auto key = publicKeyFrom(c.n, c.e);
    auto priv = privateKeyFrom(c);
    const Bytes message = bytesOf("the message");
    Bytes signature;
    ASSERT_EQ(sign(priv.get(), message, signature), 0);

    Bytes changed = message;
    changed[3] ^= 1;
    // A type 1 block around other content, made with OpenSSL's private key.
    auto blockAround = [&](const std::string& content) {
        return opensslRsa(theirs, true, true, RSA_PKCS1_PADDING, fromHex(content));
    };
    const std::string digest = "6d2a8d9e4d2eabf5d3c9eb93aa10ed74";  // not the digest of the message
    // This is only the 18-byte prefix in front of an MD5 digest. It serves as content for the type
    // 2 case, which is refused because of its block type.
    Bytes md5Info = fromHex("3020300c06082a864886f70d020505000410");
    const struct {
        const char* what;
        Bytes message, signature;
        // The codes separate three stages: a signature of the wrong size is kInputLength, a block
        // or DigestInfo that cannot be accepted as formed is kInputData, and a well-formed
        // DigestInfo with the wrong algorithm or digest is kSignature.
        int code;
    } cases[] = {
        {"one byte of the message changed", changed, signature, tk::kSignature},
        {"signature one byte short", message, Bytes(signature.begin(), signature.end() - 1),
         tk::kInputLength},
        {"signature not below n", message, Bytes(64, 0xFF), tk::kInputData},
        {"another digest", message, blockAround("3020300c06082a864886f70d020505000410" + digest),
         tk::kSignature},
        {"sha-1 DigestInfo", message, blockAround("3021300906052b0e03021a05000414" + digest + "00000000"),
         tk::kSignature},
        {"md5 without NULL", message, blockAround("301e300a06082a864886f70d02050410" + digest),
         tk::kInputData},
        {"bytes after the DigestInfo", message,
         blockAround("3020300c06082a864886f70d020505000410" + digest + "00"), tk::kInputData},
        {"type 2 block", message, opensslRsa(theirs, true, false, RSA_PKCS1_PADDING, md5Info),
         tk::kInputData},
    };
    for (const auto& t : cases) {
        // If OpenSSL had failed to build a block, the empty signature would be refused for its
        // length, and the case would not test what its name says.
        ASSERT_FALSE(t.signature.empty()) << t.what;
        EXPECT_EQ(verify(key.get(), t.message, t.signature), t.code) << t.what;
    }
    // A block that carries more than 64 bytes is refused before its content
    // is looked at (a 1024-bit key has room for them).
    const EVP_PKEY* larger = opensslKey(1024);
    const Components lc = componentsOf(larger);
    auto largerKey = publicKeyFrom(lc.n, lc.e);
    const Bytes long65 = opensslRsa(larger, true, true, RSA_PKCS1_PADDING, Bytes(65, 0x30));
    const Bytes long64 = opensslRsa(larger, true, true, RSA_PKCS1_PADDING, Bytes(64, 0x30));
    EXPECT_EQ(verify(largerKey.get(), message, long65), tk::kInputData);
    EXPECT_EQ(verify(largerKey.get(), message, long64), tk::kInputData);  // malformed DER, but looked at
}

TEST(RsaPkcs1, BlocksCrossBothImplementations) {
    for (unsigned bits : {512u, 1024u}) {
        const EVP_PKEY* theirs = opensslKey(bits);
        const Components c = componentsOf(theirs);
        auto priv = privateKeyFrom(c);
        auto pub = publicKeyFrom(c.n, c.e);
        auto random = seededRandom();
        const std::size_t k = bits / 8;
        // The longest content is k - 11: two leading bytes, at least 8 of padding and the zero
        // that ends it make 11. That is 53 bytes for 512 bits and 117 for 1024.
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{16}, k - 11}) {
            const Bytes data = patternBytes(length, static_cast<std::uint32_t>(length + 7));
            // Type 2: ours encrypts, OpenSSL decrypts; and the other way.
            Bytes cipher, plain;
            // The padding is random, so the ciphertext cannot be compared with one from OpenSSL;
            // its size and the decrypted content are checked instead.
            ASSERT_EQ(pkcs1(InfoRSAPublicPad, true, pub.get(), data, cipher, random.get()), 0);
            EXPECT_EQ(cipher.size(), k);
            EXPECT_EQ(opensslRsa(theirs, false, true, RSA_PKCS1_PADDING, cipher), data);
            ASSERT_EQ(pkcs1(InfoRSAPrivatePad, false, priv.get(),
                            opensslRsa(theirs, true, false, RSA_PKCS1_PADDING, data), plain),
                      0);
            EXPECT_EQ(plain, data);
            // Type 1: deterministic, so equal bytes; OpenSSL recovers ours.
            ASSERT_EQ(pkcs1(InfoRSAPrivatePad, true, priv.get(), data, cipher), 0);
            EXPECT_EQ(cipher, opensslRsa(theirs, true, true, RSA_PKCS1_PADDING, data));
            ASSERT_EQ(pkcs1(InfoRSAPublicPad, false, pub.get(), cipher, plain), 0);
            EXPECT_EQ(plain, data);
        }
    }
}

TEST(RsaPkcs1, BlockLayoutAndLimits) {
    const EVP_PKEY* theirs = opensslKey(512);
    const Components c = componentsOf(theirs);
    auto priv = privateKeyFrom(c);
    auto pub = publicKeyFrom(c.n, c.e);
    auto random = seededRandom();
    const std::size_t k = 64;

    // 0 bytes: 00 02, k - 3 nonzero bytes, 00.
    Bytes cipher, plain;
    ASSERT_EQ(pkcs1(InfoRSAPublicPad, true, pub.get(), {}, cipher, random.get()), 0);
    // Without padding removal OpenSSL returns the block in full, including the leading 00, so the
    // positions below are positions in the block.
    const Bytes block = opensslRsa(theirs, false, true, RSA_NO_PADDING, cipher);
    ASSERT_EQ(block.size(), k);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    // Indexes 2 to 62 are the 61 padding bytes. A zero among them would be taken for the separator
    // and move the start of the content.
    for (std::size_t i = 2; i < k - 1; ++i) EXPECT_NE(block[i], 0) << i;
    EXPECT_EQ(block[k - 1], 0);
    ASSERT_EQ(pkcs1(InfoRSAPrivatePad, false, priv.get(), cipher, plain), 0);
    EXPECT_TRUE(plain.empty());

    // Each row names the side and the direction as well as the input, because the same bytes can
    // be valid for one key and refused for the other. The handmade blocks fill k bytes exactly: 2
    // + 7 + 1 + 54 for the short padding and 2 + 62 for the missing zero. Both start with 00,
    // which keeps them below n.
    const struct {
        const char* what;
        CryptoInfoType info;
        bool encrypt;
        CryptoKeyObject key;
        Bytes in;
        int code;
    } cases[] = {
        {"k - 11 bytes", InfoRSAPublicPad, true, pub.get(), Bytes(k - 11, 1), 0},
        {"k - 10 bytes", InfoRSAPublicPad, true, pub.get(), Bytes(k - 10, 1), tk::kInputLength},
        {"k - 10 bytes, type 1", InfoRSAPrivatePad, true, priv.get(), Bytes(k - 10, 1), tk::kInputLength},
        {"type 1 block to the private side", InfoRSAPrivatePad, false, priv.get(),
         opensslRsa(theirs, true, true, RSA_PKCS1_PADDING, Bytes(5, 1)), tk::kInputData},
        {"type 2 block to the public side", InfoRSAPublicPad, false, pub.get(),
         opensslRsa(theirs, true, false, RSA_PKCS1_PADDING, Bytes(5, 1)), tk::kInputData},
        {"block equal to n", InfoRSAPrivatePad, false, priv.get(), c.n, tk::kInputData},
        {"block above n", InfoRSAPublicPad, false, pub.get(), Bytes(k, 0xFF), tk::kInputData},
        {"partial block", InfoRSAPrivatePad, false, priv.get(), Bytes(k - 1, 1), tk::kInputLength},
        {"more than one block", InfoRSAPrivatePad, false, priv.get(), Bytes(k + 1, 1), tk::kInputLength},
        {"padding under 8 bytes", InfoRSAPrivatePad, false, priv.get(),
         opensslRsa(theirs, true, false, RSA_NO_PADDING,
                    fromHex("0002"
                            "01020304050607"
                            "00" +
                            std::string(2 * (k - 10), 'a'))),
         tk::kInputData},
        {"no zero after the padding", InfoRSAPrivatePad, false, priv.get(),
         opensslRsa(theirs, true, false, RSA_NO_PADDING, fromHex("0002" + std::string(2 * (k - 2), 'a'))),
         tk::kInputData},
    };
    for (const auto& t : cases) {
        Bytes out;
        // The random object is passed in every case, although only type 2 encryption needs it, so
        // a missing generator cannot be the reason for a refusal.
        EXPECT_EQ(pkcs1(t.info, t.encrypt, t.key, t.in, out, random.get()), t.code) << t.what;
    }
}

TEST(RsaPkcs1, RandomObjectAndOutputRoom) {
    const Components c = componentsOf(opensslKey(512));
    auto pub = publicKeyFrom(c.n, c.e);
    Bytes out;
    // Type 2 padding needs a generator: none, a bad handle, or one not initialised.
    EXPECT_EQ(pkcs1(InfoRSAPublicPad, true, pub.get(), Bytes(3, 1), out, nullptr), tk::kBadRandomObject);
    tk::AlgorithmObject unready;
    ASSERT_EQ(unready.create(InfoMD5Random), 0);
    EXPECT_EQ(pkcs1(InfoRSAPublicPad, true, pub.get(), Bytes(3, 1), out, unready.get()),
              tk::kRandomNotInitialised);
    tk::AlgorithmObject md5;
    ASSERT_EQ(md5.create(InfoMD5), 0);
    ASSERT_EQ(CryptoDigestInit(md5.get(), CryptoChooser), 0);
    // The MD5 object is valid and initialised but is no generator, and it gets the same code as a
    // null handle. The unready generator above has the right kind and gets its own code.
    EXPECT_EQ(pkcs1(InfoRSAPublicPad, true, pub.get(), Bytes(3, 1), out, md5.get()), tk::kBadRandomObject);

    auto random = seededRandom();
    tk::AlgorithmObject object;
    ASSERT_EQ(object.create(InfoRSAPublicPad), 0);
    ASSERT_EQ(CryptoEncryptInit(object.get(), pub.get(), CryptoChooser, nullptr), 0);
    std::uint8_t buffer[64];
    unsigned int len = 0;
    // One byte too little is refused without using up the request: the same object succeeds on the
    // next call with 64 bytes of room. No update came before, so this encrypts an empty message.
    EXPECT_EQ(CryptoEncryptFinal(object.get(), buffer, &len, 63, random.get(), nullptr), tk::kOutputLength);
    EXPECT_EQ(CryptoEncryptFinal(object.get(), buffer, &len, 64, random.get(), nullptr), 0);
    EXPECT_EQ(len, 64u);
}

TEST(RsaMethods, ModulusLimits) {
    const Bytes three{3};
    const struct {
        const char* what;
        Bytes n;
        int code;
    } cases[] = {
        {"11-byte modulus", patternBytes(11, 1), tk::kNotAvailable},
        {"12-byte modulus", patternBytes(12, 1), 0},
        {"2048 bits", Bytes(256, 0xFF), 0},
        {"2056 bits", Bytes(257, 0xFF), tk::kModulusLength},
        {"even modulus", Bytes(64, 0xFE), tk::kModulusLength},
    };
    for (const auto& t : cases) {
        Bytes n = t.n;
        // The low bit is set so that a modulus meant to pass, or to fail only for being short, is
        // not refused as even. The 0xFE case must stay even and is left alone.
        if (t.code != tk::kModulusLength) n.back() |= 1;
        // The top bit makes the bit length exactly 8 times the byte count, so the 12-byte modulus
        // really has 96 bits. Only init runs on these numbers, so they need not be products of two
        // primes.
        n[0] |= 0x80;
        auto key = publicKeyFrom(n, three);
        tk::AlgorithmObject object;
        ASSERT_EQ(object.create(InfoRSAPublicPad), 0);
        EXPECT_EQ(CryptoDecryptInit(object.get(), key.get(), CryptoChooser, nullptr), t.code) << t.what;
    }
    // A public key finds no private method, and signing needs room for the
    // 34-byte DigestInfo (a 256-bit modulus has too little).
    const Components c = componentsOf(opensslKey(512));
    auto pub = publicKeyFrom(c.n, c.e);
    tk::AlgorithmObject object;
    ASSERT_EQ(object.create(InfoRSAPrivatePad), 0);
    // The pair is refused at init, before any data is given.
    EXPECT_EQ(CryptoEncryptInit(object.get(), pub.get(), CryptoChooser, nullptr), tk::kWrongKeyInfo);
    auto random = seededRandom();
    tk::KeyObject smallPublic, smallPrivate;
    ASSERT_EQ(generate(256, random.get(), smallPublic, smallPrivate), 0);
    Bytes signature;
    // A 256-bit modulus is 32 bytes and holds 32 - 11 = 21 bytes of content, less than the 34
    // needed; 45 bytes would be the smallest modulus that fits.
    EXPECT_EQ(sign(smallPrivate.get(), bytesOf("x"), signature), tk::kInputLength);
}

TEST(RsaMethods, CancelCallbackStopsThePrivateOperation) {
    auto key = privateKeyFrom(componentsOf(opensslKey(512)));
    int calls = 0;
    // The comma expression counts the call and then returns 1, so the first question already stops
    // the work. A count of 1 shows that nothing asked again afterwards.
    CryptoSurrender stopAtOnce{[](void* user) { return ++*static_cast<int*>(user), 1; }, &calls};
    Bytes signature;
    EXPECT_EQ(sign(key.get(), bytesOf("x"), signature, &stopAtOnce), tk::kCancelled);
    EXPECT_EQ(calls, 1);
}
