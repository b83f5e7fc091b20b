// The exported crypto and utility functions as outside callers use them,
// held against OpenSSL and the published vectors.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/win/clock.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/testing/bytes.h"
#include "security-library/testing/openssl_reference.h"

namespace osv::kvx::testing {
namespace {

// Runs the exported crypto calls both ways against OpenSSL or fixed vectors: what one side signs
// or encrypts, the other must verify or open. Most calls take one request record, which this
// helper fills with pointers into the caller's buffers, so key, input and output must outlive it.
// Lengths are 16 bits wide, and the output room is the vector's size at this moment. After a call
// the tests cut the vector to outputProduced before comparing. Other tests cover short buffers,
// null records, a missing logon and user lookups.
tdKVXCRYPT requestWithKey(const Bytes& key, const std::uint8_t* in, std::size_t n, Bytes& out) {
    tdKVXCRYPT rq{};
    rq.key = const_cast<std::uint8_t*>(key.data());
    rq.keyLength = static_cast<std::uint16_t>(key.size());
    rq.input = in;
    rq.inputLength = static_cast<std::uint16_t>(n);
    rq.output = out.data();
    rq.outputRoom = static_cast<std::uint16_t>(out.size());
    return rq;
}

// The parser moves the pointer it is given, hence the local copy. The caller owns the returned key
// and must free it; bytes that don't parse give null.
EVP_PKEY* publicKeyOf(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_PUBKEY(nullptr, &p, long(der.size()));
}

// Finds the key type from the DER bytes themselves. Ownership is as for publicKeyOf.
EVP_PKEY* privateKeyOf(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_AutoPrivateKey(nullptr, &p, long(der.size()));
}

// Encrypts or decrypts one block with PKCS #1 v1.5 padding. Returns an empty vector on failure,
// which then fails the caller's comparison instead of stopping the test here.
Bytes opensslRsa(EVP_PKEY* key, bool encrypt, const Bytes& in) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(1024);
    // Goes in as the room available and comes back as the length written; the resize below depends
    // on that.
    std::size_t n = out.size();
    // The order matters: padding can only be set once the context has been initialised for an
    // operation. The chain stops at the first step that fails.
    const bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                             : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(n);
    return out;
}

using CryptoExportsTest = KernelTest;

TEST_F(CryptoExportsTest, MethodTable) {
    tdKVXVALIDATE s{};
    std::uint16_t count = 99;
    EXPECT_EQ(KVXMethodCount(&count, &s), 1);
    EXPECT_EQ(count, 2);

    // Room for exactly two records of 64 bytes.
    std::uint8_t list[128];
    EXPECT_EQ(KVXMethodList(list, sizeof list, &s), 1);
    tdKVXMETHODINFO first, second;
    // Copied out instead of cast, since a byte array need not be aligned for the record type.
    std::memcpy(&first, list, 64);
    std::memcpy(&second, list + 64, 64);
    EXPECT_EQ(first.methodId, 1012u);
    EXPECT_STREQ(first.name, "International RC4");
    EXPECT_EQ(first.streamCipher, 1);
    EXPECT_EQ(second.methodId, 1013u);
    EXPECT_STREQ(second.name, "International DES");
    EXPECT_EQ(second.blockCipher, 1);

    // 100 bytes hold one record and 36 bytes of the next. The call fails, yet the record that fits
    // has been written, so a caller can't take a failure to mean an untouched buffer.
    std::uint8_t small[100];
    EXPECT_EQ(KVXMethodList(small, sizeof small, &s), 0);
    EXPECT_EQ(s.code, kBadArea);
    std::memcpy(&first, small, 64);
    EXPECT_EQ(first.methodId, 1012u);

    struct Case {
        std::uint16_t id;
        const char* name;
        std::uint16_t block, stream, available, fourth, fifth;
        std::uint32_t idField;
    };
    // The last three numbers lie outside the table. The call still returns 1 for them, but with an
    // empty name, all flags 0 and the number 1000 in place of the one asked for.
    const Case cases[] = {
        {1003, "RSA Public key", 0, 0, 0, 1, 1, 1003},
        {1007, nullptr, 0, 1, 0, 0, 1, 1007},
        {1014, "Blowfish CBC", 1, 0, 0, 1, 1, 1014},
        {1200, "", 0, 0, 0, 0, 0, 1000},
        // 1100 + 400 would be the key check text: outside the table no name.
        {1100, "", 0, 0, 0, 0, 0, 1000},
        {999, "", 0, 0, 0, 0, 0, 1000},
    };
    for (const Case& c : cases) {
        tdKVXMETHODINFO info;
        // Filled with a nonzero pattern so that a field the call forgets to set shows up as 0x5555
        // and not as a plausible 0.
        std::memset(&info, 0x55, sizeof info);
        ASSERT_EQ(KVXMethodInfo(&info, c.id, &s), 1);
        // A null name in the table means that the name is not compared.
        if (c.name) {
            EXPECT_STREQ(info.name, c.name) << c.id;
        }
        EXPECT_EQ(info.blockCipher, c.block) << c.id;
        EXPECT_EQ(info.streamCipher, c.stream) << c.id;
        EXPECT_EQ(info.available, c.available) << c.id;
        EXPECT_EQ(info.flag4, c.fourth) << c.id;
        EXPECT_EQ(info.flag5, c.fifth) << c.id;
        EXPECT_EQ(info.methodId, c.idField) << c.id;
    }
}

TEST_F(CryptoExportsTest, SignaturesAgreeWithOpenSSL) {
    const UserKeys& keys = userKeys(1);
    const std::string text = "a message signed outside the system";
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    // Larger than the signature needs; the true length comes back in outputProduced and the vector
    // is cut to it before OpenSSL sees it.
    Bytes signature(512);
    tdKVXCRYPT rq = requestWithKey(keys.privateDer, data, text.size(), signature);
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXSignatureCreateBER(&rq, &s), 1) << s.code << "/" << s.reason;
    EXPECT_EQ(rq.key, keys.privateDer.data()) << "the caller's key fields are given back";
    signature.resize(rq.outputProduced);
    EXPECT_TRUE(opensslVerifiesMd5Rsa(keys.publicDer, data, text.size(), signature.data(), signature.size()));

    // OpenSSL's signature passes the library's check; a changed one fails.
    EVP_PKEY* key = privateKeyOf(keys.privateDer);
    ASSERT_TRUE(key);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes theirs(512);
    // Room on entry, signature length on return.
    std::size_t n = theirs.size();
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_md5(), nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(ctx, theirs.data(), &n, data, text.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    theirs.resize(n);
    // For a check the signature travels in the output fields: output points at it and outputRoom
    // is its length. The vector must therefore already be cut to size.
    tdKVXCRYPT check = requestWithKey(keys.publicDer, data, text.size(), theirs);
    EXPECT_EQ(KVXSignatureVerifyBER(&check, &s), 1) << s.code << "/" << s.reason;
    // The signature of another text.
    check = requestWithKey(keys.publicDer, data, text.size() - 1, theirs);
    // One character less, 34 of the 35 bytes, is enough to make the check fail, with code 3 and
    // reason 540.
    EXPECT_EQ(KVXSignatureVerifyBER(&check, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(3, 540));
}

TEST_F(CryptoExportsTest, PublicEncryptionAgreesWithOpenSSL) {
    const UserKeys& keys = userKeys(1);
    const Bytes secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes sealed(512);
    tdKVXCRYPT rq = requestWithKey(keys.publicDer, secret.data(), secret.size(), sealed);
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXEncryptPublicKey(&rq, &s), 1) << s.code << "/" << s.reason;
    sealed.resize(rq.outputProduced);
    EVP_PKEY* privateKey = privateKeyOf(keys.privateDer);
    // The padding holds random bytes, so two encryptions of one secret differ and the sealed bytes
    // can't be compared. Opening them with the other side's private key is the test.
    EXPECT_EQ(opensslRsa(privateKey, false, sealed), secret);
    EVP_PKEY_free(privateKey);

    EVP_PKEY* publicKey = publicKeyOf(keys.publicDer);
    const Bytes theirs = opensslRsa(publicKey, true, secret);
    EVP_PKEY_free(publicKey);
    Bytes opened(512);
    // The opposite direction: OpenSSL sealed it and the library opens it.
    rq = requestWithKey(keys.privateDer, theirs.data(), theirs.size(), opened);
    ASSERT_EQ(KVXDecryptPrivateKey(&rq, &s), 1) << s.code << "/" << s.reason;
    opened.resize(rq.outputProduced);
    EXPECT_EQ(opened, secret);

    // Key bytes that are no private key: the toolkit's failure, said.
    const Bytes junk(40, 0x30);
    rq = requestWithKey(junk, theirs.data(), theirs.size(), opened);
    // Cleared so that the code and reason checked below can only come from this call.
    s = {};
    EXPECT_EQ(KVXDecryptPrivateKey(&rq, &s), 0);
    EXPECT_EQ(s.code, kRsa);
    EXPECT_NE(s.reason, 0);
}

TEST_F(CryptoExportsTest, GeneratedKeyPairsPassOpenSSLsCheck) {
    Bytes publicKey(300), privateKey(1200);
    // The fields are the two buffers, their rooms 300 and 1200, two lengths the call fills in, and
    // the key size in bits.
    tdKVXKEYPAIR pair{publicKey.data(), privateKey.data(), 300, 1200, 0, 0, 512};
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXGenerateKeyPair(&pair, &s), 1) << s.code << "/" << s.reason;
    // Cut to the lengths reported, so that the parsers get just the DER bytes and not the unused
    // room.
    privateKey.resize(pair.privateLength);
    publicKey.resize(pair.publicLength);
    EVP_PKEY* key = privateKeyOf(privateKey);
    ASSERT_TRUE(key);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Checks that the parts of the key fit together mathematically, which parsing alone would not
    // show.
    EXPECT_EQ(EVP_PKEY_check(ctx), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 512);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    EVP_PKEY* pub = publicKeyOf(publicKey);
    EXPECT_TRUE(pub);
    EVP_PKEY_free(pub);

    // 10 bytes can't hold the public key, whose 512-bit modulus alone takes 64. The private room
    // stays ample, so the public side must cause the failure.
    tdKVXKEYPAIR tight{publicKey.data(), privateKey.data(), 10, 1200, 0, 0, 512};
    EXPECT_EQ(KVXGenerateKeyPair(&tight, &s), 0);
    EXPECT_EQ(s.code, kBadArea);
}

TEST_F(CryptoExportsTest, HashesAreRfc1321s) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        std::uint8_t digest[16];
        tdKVXHASH record{};
        record.data = reinterpret_cast<const std::uint8_t*>(c.text.data());
        record.dataLength = static_cast<std::uint16_t>(c.text.size());
        record.digest = digest;
        // Exactly the 16 bytes of an MD5 digest, the least that is accepted; 15 is refused further
        // down.
        record.digestRoom = 16;
        ASSERT_EQ(KVXGenerateHash(&record), 1);
        EXPECT_EQ(toHex(digest, sizeof digest), c.digest) << c.text;
    }
    // Too little room: nothing written.
    std::uint8_t digest[16];
    // The pattern shows whether a refused call wrote to the buffer after all.
    std::memset(digest, 0xAA, sizeof digest);
    tdKVXHASH record{};
    record.data = reinterpret_cast<const std::uint8_t*>("abc");
    record.dataLength = 3;
    record.digest = digest;
    record.digestRoom = 15;
    EXPECT_EQ(KVXGenerateHash(&record), 0);
    EXPECT_EQ(digest[0], 0xAA);
    EXPECT_EQ(KVXGenerateHash(nullptr), 0);
    tdKVXVALIDATE s{};
    // In the stepwise form the same short record passes the first two calls. The room is checked
    // only at the end, with code 3 and reason 536, and the digest is still not written.
    ASSERT_EQ(KVXHashInit(&record, &s), 1);
    ASSERT_EQ(KVXHashUpdate(&record, &s), 1);
    EXPECT_EQ(KVXHashFinal(&record, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(3, 536));
    EXPECT_EQ(digest[0], 0xAA);
}

TEST_F(CryptoExportsTest, Rc4OneShotMatchesRfc6229AndOpenSSL) {
    // RFC 6229, 40-bit key 0x0102030405: the one-shot leaves out the first
    // 20 bytes of the key stream, so its output starts with stream byte 21.
    const Bytes key = {1, 2, 3, 4, 5};
    const Bytes stream = {0x18, 0xfc, 0x82, 0xd5, 0x89, 0xc4, 0x03, 0xa4, 0x7a, 0x0d, 0x09, 0x19};
    // RC4 combines the data with the key stream by exclusive or, so encrypting zeros yields the
    // bare stream.
    const Bytes zeros(stream.size(), 0);
    Bytes out(64);
    tdKVXCRYPT rq = requestWithKey(key, zeros.data(), zeros.size(), out);
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXEncryptRC4(&rq, &s), 1) << s.code;
    out.resize(rq.outputProduced);
    EXPECT_EQ(out, stream);

    // OpenSSL 3 keeps RC4 in its legacy provider; without it the fetch below finds no cipher.
    loadLegacyProvider();
    const Bytes message(100, 0x42);
    Bytes ours(128);
    rq = requestWithKey(key, message.data(), message.size(), ours);
    ASSERT_EQ(KVXEncryptRC4(&rq, &s), 1);
    ours.resize(rq.outputProduced);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    ASSERT_TRUE(rc4);
    Bytes dropped(20, 0), theirs(message.size());
    int n = 0;
    // Set up in three steps because the key schedule depends on the key's length: cipher first,
    // then the length of 5 bytes, then the key. Giving the key at once would use RC4's default of
    // 16 bytes and read past this one.
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, 5), 1);
    ASSERT_EQ(EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr), 1);
    // Uses up the first 20 bytes of the stream on throwaway data. The context keeps its position,
    // so the message starts at stream byte 21 as it does in the library.
    ASSERT_EQ(EVP_EncryptUpdate(ctx, dropped.data(), &n, dropped.data(), int(dropped.size())), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &n, message.data(), int(message.size())), 1);
    EVP_CIPHER_free(rc4);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(ours, theirs);

    Bytes back(128);
    // Decryption has to skip the same 20 bytes, otherwise the message would not come back.
    rq = requestWithKey(key, ours.data(), ours.size(), back);
    ASSERT_EQ(KVXDecryptRC4(&rq, &s), 1);
    back.resize(rq.outputProduced);
    EXPECT_EQ(back, message);
}

TEST_F(CryptoExportsTest, EncodeAndDecode) {
    const std::string bytes = "Man is distinguished";
    Bytes text(64);
    tdKVXCRYPT rq{};
    rq.input = reinterpret_cast<const std::uint8_t*>(bytes.data());
    rq.inputLength = static_cast<std::uint16_t>(bytes.size());
    rq.output = text.data();
    rq.outputRoom = static_cast<std::uint16_t>(text.size());
    tdKVXVALIDATE s{};
    ASSERT_EQ(KVXEncode(&rq, &s), 1) << s.code;
    // 20 bytes make six groups of three and two bytes over, so 28 characters with one = at the
    // end. outputProduced counts those characters.
    EXPECT_EQ(std::string(text.begin(), text.begin() + rq.outputProduced), "TWFuIGlzIGRpc3Rpbmd1aXNoZWQ=");

    // A length given ends the text there: nothing past it is read.
    const char unterminated[8] = {'T', 'W', 'F', 'u', 'Z', 'Z', 'Z', 'Z'};
    Bytes out(16);
    tdKVXCRYPT back{};
    back.input = reinterpret_cast<const std::uint8_t*>(unterminated);
    // Four characters decode to three bytes. The Z's that follow are valid Base64 too, so reading
    // on would add bytes to "Man" and fail the comparison.
    back.inputLength = 4;
    back.output = out.data();
    back.outputRoom = 16;
    ASSERT_EQ(KVXDecode(&back, &s), 1) << s.code;
    EXPECT_EQ(std::string(out.begin(), out.begin() + back.outputProduced), "Man");
}

TEST_F(CryptoExportsTest, SmallFunctionsAndTheirEdges) {
    // The bound is exclusive, so 1 leaves only 0 as a result. A bound of 0 is answered with 0 as
    // well.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(KVXRandom(1), 0u);
    EXPECT_EQ(KVXRandom(0), 0u);
    std::uint32_t seen = 0;
    // Sets one bit for each value seen: 0, 1 and 2 together give 1 + 2 + 4 = 7. A value of 3 or
    // more would set a higher bit and fail too. With evenly spread values, 50 draws miss one about
    // five times in a billion.
    for (int i = 0; i < 50; ++i) seen |= 1u << KVXRandom(3);
    EXPECT_EQ(seen, 7u) << "every value below 3 comes up";

    // The block is not cleared by a success.
    tdKVXVALIDATE s{};
    s.code = kBadArea;
    std::uint8_t key[16] = {};
    EXPECT_EQ(KVXCreateRandomKey(key, sizeof key, &s), 1);
    // The old error is still there after a success, so callers must go by the return value and not
    // by the code.
    EXPECT_EQ(s.code, kBadArea);

    // "abc" and "ABC" name one identifier at one moment.
    osv::win::FakeClock clock;
    // Holds the time still for both calls, since the identifier depends on the moment as well as
    // on the name. The clock is declared first so that it outlives the scope using it.
    osv::win::ScopedClock scope(clock);
    tdKVXUUID lower{}, upper{};
    ASSERT_EQ(KVXGenerateUUID("abc", &lower, &s), 1);
    ASSERT_EQ(KVXGenerateUUID("ABC", &upper, &s), 1);
    EXPECT_EQ(std::memcmp(&lower, &upper, sizeof lower), 0);
    s = {};
    // A name of 101 characters is refused with code 2 and reason 5.
    EXPECT_EQ(KVXGenerateUUID(std::string(101, 'a').c_str(), &upper, &s), 0);
    EXPECT_EQ(codeOf(s), std::make_pair(2, 5));

    // Nobody logged on: no key to sign or verify with.
    tdKVXCRYPT rq{};
    s = {};
    // The request is empty as well, yet the missing logon is what gets reported.
    EXPECT_EQ(KVXSignatureInit(&rq, &s), 0);
    EXPECT_EQ(s.code, kNoIandA);
    s = {};
    EXPECT_EQ(KVXVerifyInit(&rq, &s), 0);
    EXPECT_EQ(s.code, kNoIandA);

    // Null records.
    using Call = int32_t (*)(tdKVXCRYPT*, tdKVXVALIDATE*);
    // These calls share one signature, so a single loop covers them. Each must refuse a null
    // record with a status instead of reading through it.
    for (Call call :
         {KVXCryptoInit, KVXSignatureCreateBER, KVXEncode, KVXDecode, KVXEncryptPublicKey, KVXEncryptRC4}) {
        s = {};
        EXPECT_EQ(call(nullptr, &s), 0);
        EXPECT_EQ(s.code, kBadArea);
    }
}

TEST_F(CryptoExportsTest, UserLookups) {
    ws().addUser("alice", 1);
    const UserKeys& keys = userKeys(1);
    std::uint8_t out[600];
    std::uint16_t length = 0;
    tdKVXVALIDATE s{};
    // Names are found whatever their case: the user is added as "alice", looked up here and as
    // "Alice" below, and reported as "ALICE".
    ASSERT_EQ(KVXGetPublicBER("alice", out, sizeof out, &length, &s), 1) << s.code;
    EXPECT_EQ(Bytes(out, out + length), keys.publicDer);
    const auto room = static_cast<std::uint16_t>(keys.publicDer.size() - 1);
    EXPECT_EQ(KVXGetPublicBER("alice", out, room, &length, &s), 0);
    EXPECT_EQ(s.code, kBadArea);
    // On failure the length is the room that was given, one byte short of the key, not the size
    // needed. A caller can't use it to choose a larger buffer.
    EXPECT_EQ(length, room);

    tdKVXUUID id{};
    ASSERT_EQ(KVXGetUuid("Alice", &id, &s), 1);
    EXPECT_EQ(std::memcmp(&id, idOf("ALICE").data(), 20), 0);
    char name[100];
    // Filled with x so that the 0 expected in the last byte shows how far the call writes: the
    // caller's buffer must hold all 100 bytes, however short the name.
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(KVXGetUserName(&id, name, &s), 1);
    EXPECT_STREQ(name, "ALICE");
    EXPECT_EQ(name[99], 0);
    s = {};
    EXPECT_EQ(KVXGetUuid("nobody", &id, &s), 0);
    EXPECT_EQ(s.code, kNotFound);
    // Changing a single bit turns the identifier into one that no user has.
    id.id[0] ^= 1;
    s = {};
    EXPECT_EQ(KVXGetUserName(&id, name, &s), 0);
    EXPECT_EQ(s.code, kNotFound);
}

}  // namespace
}  // namespace osv::kvx::testing
