#include "security-library/kernel/kernel_crypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "security-library/core/status.h"
#include "security-library/kernel/new_identifiers.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

class FakeSeedStore : public SeedStore {
  public:
    SecureArray<kWorkstationConfigSize> ReadSeedRecord() override {
        // Counted before the throw, so a failed read counts as well.
        ++reads;
        if (failRead) throw CKVXException(kNotOpen, 0);
        return {};  // record 2000 missing: a default record
    }
    void WriteSeedRecord(const std::uint8_t* seed, std::size_t length) override {
        // Copies the bytes, replacing an earlier save, so a test can look at them after the
        // caller's buffer is gone.
        saved.assign(seed, seed + length);
    }

    int reads = 0;
    bool failRead = false;
    Bytes saved;
};

class FakeDirectory : public PublicKeyDirectory {
  public:
    CKVXPublicKey PublicKeyOf(std::string_view name) override {
        // The match is exact, case included: a key filed under "ALICE" is not found as "alice".
        auto it = keys.find(std::string(name));
        if (it == keys.end()) throw CKVXException(kNotFound, 0);
        return it->second;
    }
    std::map<std::string, CKVXPublicKey> keys;
};

Bytes keyForm(CryptoKeyObject key, CryptoInfoType form) {
    void* value = nullptr;
    EXPECT_EQ(CryptoGetKeyInfo(&value, key, form), 0);
    const auto* item = static_cast<const CryptoByteItem*>(value);
    // Copied out, so two forms can be compared even after a key object is destroyed.
    return Bytes(item->data, item->data + item->len);
}

class KernelServices : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both pointers must be set before SeedRandom, which reads the seed record through the
        // store.
        kernel_.SetSeedStore(&store_);
        kernel_.SetKeyDirectory(&directory_);
        ASSERT_EQ(kernel_.SeedRandom(), 1);
        kernel_.CreateEncoder();
    }
    void TearDown() override {
        // Runs for tests that made no keys too, so both handles may still be null here.
        CryptoDestroyKeyObject(&publicKey_);
        CryptoDestroyKeyObject(&privateKey_);
    }
    // A 512-bit modulus gives 64-byte signatures and RSA blocks, the size of the buffers in the
    // tests below.
    void makeKeyPair(std::uint16_t bits = 512) {
        tdKVXVALIDATE status{};
        ASSERT_EQ(kernel_.GenerateKeyPair(&publicKey_, &privateKey_, bits, &status), 1) << status.reason;
    }

    // The kernel holds pointers to the two fakes. They are declared before it and so destroyed
    // after it.
    FakeSeedStore store_;
    FakeDirectory directory_;
    KernelCrypto kernel_;
    CryptoKeyObject publicKey_ = nullptr;
    CryptoKeyObject privateKey_ = nullptr;
};

}  // namespace

TEST_F(KernelServices, EncodeNeedsTwiceTheInputAndKeepsNothingAfterAFailure) {
    std::uint8_t out[16] = {};
    const std::uint8_t abc[3] = {'a', 'b', 'c'};
    // The room goes in as the buffer's size and comes back as the number of characters written, so
    // it has to be set again before each call.
    std::uint16_t room = 6;
    kernel_.Encode(out, room, abc, 3);
    EXPECT_EQ(room, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "YWJj");

    room = 5;
    // Three bytes encode to four characters, which five would hold, but the call asks for twice
    // the input, six, before it starts.
    EXPECT_EQ(attempt([&] { kernel_.Encode(out, room, abc, 3); }), threw(7, 0));
    room = 2;
    // One byte passes the doubled-input check with a room of 2, but its padded group takes four
    // characters, so the call fails later, with another code.
    EXPECT_EQ(attempt([&] { kernel_.Encode(out, room, abc, 1); }), threw(3, 536));

    // The failed call held one byte; the next call does not see it.
    room = 16;
    // Had the byte 'a' stayed behind, the input would be "aab" and the result "YWFi".
    kernel_.Encode(out, room, abc, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), room), "YWI=");
}

TEST_F(KernelServices, DecodeSkipsBlanksAndRefusesStrangersAndShortRooms) {
    std::uint8_t out[16] = {};
    std::uint16_t produced = 0;
    kernel_.Decode("YW Jj\r\n\tZGVm", out, sizeof out, produced);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), produced), "abcdef");
    EXPECT_EQ(attempt([&] { kernel_.Decode("YW*j", out, sizeof out, produced); }), threw(3, 524));
    // Eight characters without padding give six bytes, one more than the room.
    EXPECT_EQ(attempt([&] { kernel_.Decode("YWJjZGVm", out, 5, produced); }), threw(7, 0));
    // The padding is not counted as output: four characters with one '=' give two bytes, and a
    // room of exactly two is enough.
    kernel_.Decode("YWI=", out, 2, produced);  // after failures, a clean start
    EXPECT_EQ(produced, 2);
    // Empty text needs no room and still sets the count, which held 2 from the call before.
    kernel_.Decode("", out, 0, produced);
    EXPECT_EQ(produced, 0);
}

TEST_F(KernelServices, GeneratedKeyPairsAreValidWithExponentThree) {
    makeKeyPair(512);
    const Bytes der = keyForm(privateKey_, KeyInfoPrivateBER);
    // The d2i call moves the pointer it is given, so it gets a copy of the address.
    const unsigned char* p = der.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size()));
    ASSERT_NE(info, nullptr);
    EVP_PKEY* pkey = EVP_PKCS82PKEY(info);
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(pkey), 512);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, "e", &e), 1);
    EXPECT_EQ(BN_get_word(e), 3u);
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(pkey, nullptr);
    // Checks that the private parts fit together, which the size and the exponent alone would not
    // show.
    EXPECT_EQ(EVP_PKEY_check(check), 1);
    EVP_PKEY_CTX_free(check);
    BN_free(e);
    EVP_PKEY_free(pkey);
    PKCS8_PRIV_KEY_INFO_free(info);

    // A refused size is reported by the 0 result and the status block, not by an exception.
    for (std::uint16_t bits : {255, 2049}) {
        tdKVXVALIDATE status{};
        CryptoKeyObject pub = nullptr, priv = nullptr;
        EXPECT_EQ(kernel_.GenerateKeyPair(&pub, &priv, bits, &status), 0);
        EXPECT_EQ(status.code, 3);
        EXPECT_EQ(status.reason, 533);
        CryptoDestroyKeyObject(&pub);
        CryptoDestroyKeyObject(&priv);
    }
}

// The message is 25 characters, signed in pieces of 10 and 15. OpenSSL verifies it whole, so the
// split must leave no trace in the signature.
TEST_F(KernelServices, SignaturesVerifyWithOpenssl) {
    makeKeyPair(512);
    const std::string message = "signed records and labels";
    std::uint8_t signature[64];
    tdKVXCRYPT rq{};
    // The request takes the address of the key handle, not the handle itself.
    rq.key = &privateKey_;
    kernel_.SignInit(&rq);
    rq.input = reinterpret_cast<const std::uint8_t*>(message.data());
    rq.inputLength = 10;
    kernel_.SignUpdate(&rq);
    rq.input += 10;
    rq.inputLength = std::uint16_t(message.size() - 10);
    kernel_.SignUpdate(&rq);
    rq.output = signature;
    rq.outputRoom = sizeof signature;
    kernel_.SignFinal(&rq);
    ASSERT_EQ(rq.outputProduced, 64);
    // The final call leaves no algorithm object in the request; the check below expects the same
    // even when verification throws.
    EXPECT_EQ(rq.algorithmObject, nullptr);

    const Bytes der = keyForm(publicKey_, KeyInfoPublicBER);
    const unsigned char* p = der.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, long(der.size()));
    ASSERT_NE(pkey, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // With no padding set, OpenSSL uses PKCS #1 v1.5 for an RSA key, so a match settles both the
    // MD5 digest and the padding.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_md5(), nullptr, pkey), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, signature, sizeof signature,
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);

    // Our own check: the message passes, a changed one is code 3, reason 540.
    for (bool tamper : {false, true}) {
        std::string text = message;
        if (tamper) text[0] ^= 1;
        tdKVXCRYPT check{};
        check.key = &publicKey_;
        kernel_.VerifyInit(&check);
        check.input = reinterpret_cast<const std::uint8_t*>(text.data());
        check.inputLength = std::uint16_t(text.size());
        kernel_.VerifyUpdate(&check);
        // For verification the signature goes in through the output fields, although it is read
        // and not written.
        check.output = signature;
        check.outputRoom = sizeof signature;
        EXPECT_EQ(attempt([&] { kernel_.VerifyFinal(&check); }), tamper ? threw(3, 540) : Outcome{});
        EXPECT_EQ(check.algorithmObject, nullptr);
    }
}

TEST_F(KernelServices, PublicKeyOfAUserComesFromTheDirectory) {
    makeKeyPair(512);
    CKVXPublicKey value;
    value.SetFromKeyObject(publicKey_);
    directory_.keys["ALICE"] = value;

    const std::uint16_t length = value.GetBytes().GetLength();
    // With exponent 3 the key takes 72 bytes: 67 for the modulus, 3 for the exponent and 2 for the
    // header. The bit string around it makes 75, and the algorithm (15) and outer header (2) bring
    // it to 92.
    EXPECT_EQ(length, 92);
    Bytes out(length);
    std::uint16_t room = std::uint16_t(length - 1);
    EXPECT_EQ(attempt([&] { kernel_.GetPublicBER("ALICE", out.data(), room); }), threw(7, 0));
    // Set again because the call uses the room for both the size it is given and the length it
    // reports.
    room = length;
    kernel_.GetPublicBER("ALICE", out.data(), room);
    EXPECT_EQ(room, length);
    EXPECT_EQ(out, keyForm(publicKey_, KeyInfoPublicBER));

    CryptoKeyObject fromDirectory = nullptr;
    // This hands out a key object that the caller must destroy.
    kernel_.PublicKeyOfUser("ALICE", &fromDirectory);
    EXPECT_EQ(keyForm(fromDirectory, KeyInfoPublicBER), out);
    CryptoDestroyKeyObject(&fromDirectory);
    EXPECT_EQ(attempt([&] { kernel_.PublicKeyOfUser("BOB", &fromDirectory); }), threw(10, 0));
}

TEST_F(KernelServices, KeyValuesRoundTripAndAnEmptyPrivateKeyIsCodeTwelve) {
    makeKeyPair(512);
    CKVXPrivateKey value;
    CryptoKeyObject copy = nullptr;
    // The value has not been set yet. The refusal comes as an exception, before any key object is
    // used.
    EXPECT_EQ(attempt([&] { kernel_.PrivateKeyFromValue(value, &copy); }), threw(12, 0));
    value.SetFromKeyObject(privateKey_);
    kernel_.PrivateKeyFromValue(value, &copy);
    EXPECT_EQ(keyForm(copy, KeyInfoPrivateBER), keyForm(privateKey_, KeyInfoPrivateBER));
    CryptoDestroyKeyObject(&copy);
    value.Clear();
    EXPECT_TRUE(value.IsEmpty());
}

TEST_F(KernelServices, RandomDrawsAndTheSavedSeed) {
    // The one read is the fixture's own seeding.
    EXPECT_EQ(store_.reads, 1);
    // A bound of 0 has no valid result, and gives 0 instead of an error.
    EXPECT_EQ(kernel_.RandomBelow(0), 0u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(kernel_.RandomBelow(1), 0u);
    bool seenHigh = false;
    // Even draws would all miss the upper half with a chance of one in 2 to the 200th, so a
    // failure here points to a skewed range.
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t v = kernel_.RandomBelow(10);
        EXPECT_LT(v, 10u);
        seenHigh |= v >= 5;
    }
    EXPECT_TRUE(seenHigh);

    kernel_.SaveRandomSeed();
    EXPECT_EQ(store_.saved.size(), kSavedSeedSize);

    KernelCrypto unseeded;
    // Without a seed this returns 0 and does not throw, so a caller cannot tell it from a drawn 0.
    // RandomBytes does throw.
    EXPECT_EQ(unseeded.RandomBelow(10), 0u);
    std::uint8_t bytes[4];
    EXPECT_EQ(attempt([&] { unseeded.RandomBytes(bytes, 4); }).code, 3);
}

TEST_F(KernelServices, AMissingConfigurationStillSeedsTheGenerator) {
    FakeSeedStore failing;
    failing.failRead = true;
    KernelCrypto kernel;
    kernel.SetSeedStore(&failing);
    ASSERT_EQ(kernel.SeedRandom(), 1);
    std::uint8_t a[16], b[16];
    kernel.RandomBytes(a, 16);
    kernel.RandomBytes(b, 16);
    EXPECT_NE(std::memcmp(a, b, 16), 0);

    // Two generators seeded alike still differ: the system's entropy is in.
    KernelCrypto other;
    other.SetSeedStore(&failing);
    ASSERT_EQ(other.SeedRandom(), 1);
    // This is the second generator's first draw, compared with the first draw of the other one, so
    // equal seeding alone would make them match.
    other.RandomBytes(b, 16);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
}

TEST_F(KernelServices, OneShotCiphers) {
    const Bytes key(16, 0x3C), data = fromHex("00112233445566778899");
    Bytes sealed(32), opened(32);
    tdKVXCRYPT rq{};
    rq.key = const_cast<std::uint8_t*>(key.data());
    rq.keyLength = 16;
    rq.input = data.data();
    rq.inputLength = 10;
    rq.output = sealed.data();
    rq.outputRoom = std::uint16_t(sealed.size());
    ASSERT_EQ(kernel_.EncryptBlowfish(&rq), 1);
    // Ten bytes are padded to two 8-byte Blowfish blocks. Opening them must give back 10, not 16.
    EXPECT_EQ(rq.outputProduced, 16);
    // The caller's pointer must not have moved, since the request is used again.
    EXPECT_EQ(rq.output, sealed.data());
    rq.input = sealed.data();
    rq.inputLength = 16;
    rq.output = opened.data();
    ASSERT_EQ(kernel_.DecryptBlowfish(&rq), 1);
    EXPECT_EQ(Bytes(opened.begin(), opened.begin() + rq.outputProduced), data);

    rq.input = data.data();
    rq.inputLength = 10;
    rq.output = sealed.data();
    ASSERT_EQ(kernel_.EncryptRC4(&rq), 1);
    // RC4 is a stream cipher, so the length stays at 10, and the request's input length still fits
    // for opening.
    EXPECT_EQ(rq.outputProduced, 10);
    rq.input = sealed.data();
    rq.output = opened.data();
    ASSERT_EQ(kernel_.DecryptRC4(&rq), 1);
    EXPECT_EQ(Bytes(opened.begin(), opened.begin() + 10), data);

    // Too little room for the sealed key: the exception reaches the caller.
    rq.input = data.data();
    rq.output = sealed.data();
    // One byte short of the 16 that the padded result takes.
    rq.outputRoom = 15;
    EXPECT_EQ(attempt([&] { kernel_.EncryptBlowfish(&rq); }), threw(3, 536));
}

TEST_F(KernelServices, OneShotRsaSaysWhyOnlyWhenAsked) {
    makeKeyPair(512);
    // PKCS #1 padding takes at least 11 bytes of the 64-byte block, leaving 53 for data. 60 is
    // therefore refused although it is below the block size.
    const Bytes fileKey(16, 0x5A), tooLong(60, 1);
    Bytes block(64), back(64);
    tdKVXCRYPT rq{};
    rq.input = fileKey.data();
    rq.inputLength = 16;
    rq.output = block.data();
    rq.outputRoom = 64;
    ASSERT_EQ(kernel_.EncryptPublic(&rq, &publicKey_), 1);
    EXPECT_EQ(rq.outputProduced, 64);
    rq.input = block.data();
    rq.inputLength = 64;
    rq.output = back.data();
    ASSERT_EQ(kernel_.DecryptPrivate(&rq, &privateKey_), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + rq.outputProduced), fileKey);

    rq.input = tooLong.data();
    rq.inputLength = 60;
    rq.output = block.data();
    tdKVXVALIDATE status{};
    EXPECT_EQ(kernel_.EncryptPublic(&rq, &publicKey_), 0);
    EXPECT_EQ(kernel_.EncryptPublic(&rq, &publicKey_, &status), 0);
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(status.reason, 525);
}

TEST_F(KernelServices, IdentifiersAndMaskedKeys) {
    CKVXUUID a, b;
    std::uint8_t twenty[20] = {};
    // Byte 17 of the 20 is the second of the four extra bytes that follow the 16-byte id. A new
    // random id must leave it alone.
    twenty[17] = 0x77;
    a.Set20(twenty);
    newRandomUuid(kernel_, a);
    EXPECT_EQ(a.Get().extra[1], 0x77);
    newRandomUuid(kernel_, b);
    EXPECT_NE(std::memcmp(a.Get().id, b.Get().id, 16), 0);

    newUuidFromName("SOMEONE", a);
    // The name alone must not settle the value: two calls a few milliseconds apart give different
    // identifiers.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    newUuidFromName("SOMEONE", b);
    EXPECT_TRUE(a != b);

    for (int round = 0; round < 50; ++round) {
        std::uint8_t key[16];
        // Starting from all ones shows up bits the call fails to clear. The rounds repeat because
        // a random bit is zero half the time anyway.
        std::memset(key, 0xFF, sizeof key);
        newMaskedKey(kernel_, key);
        // Even bytes keep the bits of 0x0E and odd ones those of 0xFE: four times 3 plus four
        // times 7, so 40 bits can vary in the whole key.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(key[i] & 0x01, 0);
            if (i % 2 == 0) {
                EXPECT_EQ(key[i] & 0xF0, 0);
            }
        }
        for (int i = 8; i < 16; ++i) EXPECT_EQ(key[i], 0);
    }
}

TEST_F(KernelServices, ThreadsShareTheGeneratorSafely) {
    makeKeyPair(512);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The threads share the kernel and the public key, while requests and buffers are local to
        // each. Failures are counted atomically and compared after the joins.
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                std::uint8_t bytes[32];
                kernel_.RandomBytes(bytes, sizeof bytes);
                const std::uint8_t fileKey[16] = {1, 2, 3};
                std::uint8_t block[64];
                tdKVXCRYPT rq{};
                rq.input = fileKey;
                rq.inputLength = 16;
                rq.output = block;
                rq.outputRoom = 64;
                if (kernel_.EncryptPublic(&rq, &publicKey_) != 1) ++failures;
                std::uint8_t text[64];
                std::uint16_t room = sizeof text;
                kernel_.Encode(text, room, bytes, 16);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

TEST(HashRecord, PassesTheRecordToMd5) {
    const char* text = "abc";
    std::uint8_t digest[16];
    tdKVXHASH record{};
    HashRecordInit(&record);
    record.data = reinterpret_cast<const std::uint8_t*>(text);
    record.dataLength = 3;
    HashRecordUpdate(&record);
    // The digest buffer is needed by the final call alone, so it is filled in after the update.
    record.digest = digest;
    record.digestRoom = 16;
    EXPECT_EQ(HashRecordFinal(&record), 0);
    // The published MD5 test value for "abc".
    EXPECT_EQ(toHex(Bytes(digest, digest + 16)), "900150983cd24fb0d6963f7d28e17f72");
}
