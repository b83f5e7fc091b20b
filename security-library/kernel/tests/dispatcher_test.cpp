/*
 * Drives the kernel's cipher requests from end to end: a tdKVXCRYPT record is filled by request()
 * and passed to CryptoInit, CryptoUpdate and CryptoFinal in that order. Errors arrive as
 * exceptions, which attempt() turns into a code and a reason to compare. The record carries the
 * cipher and key objects between the calls, so many tests also look at whether those pointers are
 * null after a failure or a final. Expected results come from the method table, from OpenSSL used
 * directly, or from reading ciphertext back.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <cstring>
#include <optional>

#include "security-library/core/cipher_methods.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel_crypto.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

// Records made by request() point into this fixture's key_, iv_ and key objects, so these must
// outlive the record and key_ must not be reassigned while a record is in use. The 40-bit methods
// also write through that pointer and change key_ itself.
class Dispatcher : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(kernel_.SeedRandom(), 1); }
    void TearDown() override {
        // Tests that never call makeKeyPair reach this with both objects still null.
        CryptoDestroyKeyObject(&publicKey_);
        CryptoDestroyKeyObject(&privateKey_);
    }
    void makeKeyPair() {
        tdKVXVALIDATE status{};
        // A 512-bit modulus makes RSA blocks of 64 bytes, the length the tests below expect.
        ASSERT_EQ(kernel_.GenerateKeyPair(&publicKey_, &privateKey_, 512, &status), 1) << status.code;
    }

    tdKVXCRYPT request(std::uint16_t method, bool encrypt) {
        tdKVXCRYPT rq{};
        rq.method = method;
        rq.direction = encrypt ? 1 : 0;
        if (method == kMethodRsaPublic) {
            // For RSA the record gets the address of the key object handle and keyLength stays 0;
            // the other methods get raw key bytes and their length.
            rq.key = &publicKey_;
        } else if (method == kMethodRsaPrivate) {
            rq.key = &privateKey_;
        } else {
            rq.key = key_.data();
            rq.keyLength = std::uint16_t(key_.size());
        }
        // An IV is supplied whatever the method. Tests that need a request without one clear the
        // pointer afterwards.
        rq.iv = iv_.data();
        rq.ivLength = 16;
        return rq;
    }

    // Init, one update per piece, final; the output of all of them in order.
    Bytes run(std::uint16_t method, bool encrypt, const Bytes& data, std::vector<std::size_t> pieces = {}) {
        // Every call starts from a new record, so two runs share nothing but the kernel, key_ and
        // iv_. Where pieces are given, the callers make them add up to the length of data.
        tdKVXCRYPT rq = request(method, encrypt);
        const RequestCalls dispatcher{[this](tdKVXCRYPT* r) { return kernel_.CryptoInit(r); },
                                      [this](tdKVXCRYPT* r) { return kernel_.CryptoUpdate(r); },
                                      [this](tdKVXCRYPT* r) { return kernel_.CryptoFinal(r); }};
        return runRequest(rq, dispatcher, data, std::move(pieces)).out;
    }

    KernelCrypto kernel_;
    Bytes key_ = fromHex("0123456789ABCDEFFEDCBA9876543210");
    Bytes iv_ = fromHex("A1A2A3A4A5A6A7A8B1B2B3B4B5B6B7B8");
    CryptoKeyObject publicKey_ = nullptr;
    CryptoKeyObject privateKey_ = nullptr;
};

}  // namespace

TEST(DispatcherNames, MethodNamesComeFromTheStringTable) {
    EXPECT_EQ(methodName(kMethodFileLocking), "File Locking");
    EXPECT_EQ(methodName(kMethodRsaPublic), "RSA Public key");
    EXPECT_EQ(methodName(kMethodInternationalDes), "International DES");
    EXPECT_EQ(methodName(kMethodBlowfishCbc), "Blowfish CBC");
    // 999 and 1015 lie just outside the range of method ids and give an empty name, not an error.
    EXPECT_EQ(methodName(999), "");
    EXPECT_EQ(methodName(1015), "");
}

TEST_F(Dispatcher, EveryMethodIdBehavesAsItsTableSays) {
    makeKeyPair();
    const Bytes data = fromHex("000102030405060708090A0B0C");  // 13 bytes
    struct Case {
        std::uint16_t method;
        int code;  // thrown by CryptoInit, 0 = accepted
        int reason;
        // What 13 bytes turn into: 13 for copies and stream ciphers, 16 for eight-byte blocks with
        // padding, 24 where a known block of 8 goes in front, 64 for one RSA block.
        std::size_t cipherLength;
        std::uint16_t decryptMethod;  // the method that reads the ciphertext back
    };
    // The ids run without a gap from one below the first method to one above the last. 1005 and
    // 1008 differ from the ids with code 11: the table gives them a family, yet CryptoInit turns
    // them down with reason 545.
    const Case cases[] = {
        {999, 11, 0, 0, 0},     {1000, 0, 0, 13, 1000}, {1001, 0, 0, 16, 1001}, {1002, 0, 0, 13, 1002},
        {1003, 0, 0, 64, 1004},  // public-key block, opened with the private key
        {1004, 0, 0, 64, 1003}, {1005, 3, 545, 0, 0},   {1006, 0, 0, 16, 1006}, {1007, 0, 0, 13, 1007},
        {1008, 3, 545, 0, 0},   {1009, 11, 0, 0, 0},    {1010, 11, 0, 0, 0},    {1011, 11, 0, 0, 0},
        {1012, 0, 0, 13, 1012}, {1013, 0, 0, 24, 1013}, {1014, 0, 0, 16, 1014}, {1015, 11, 0, 0, 0},
    };
    std::size_t rowsCovered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Compared with the table's size at the end, so a method added to the table without a case
        // here makes the test fail.
        if (cipherMethod(c.method) != nullptr) ++rowsCovered;
        // The table's refused ids, and only those, fail with code 11.
        EXPECT_EQ(c.code == kBadMethod, cipherFamily(c.method) == CipherFamily::kRefused);
        if (c.code != 0) {
            tdKVXCRYPT rq = request(c.method, true);
            const Outcome o = attempt([&] { kernel_.CryptoInit(&rq); });
            EXPECT_EQ(o.code, c.code);
            EXPECT_EQ(o.reason, c.reason);
            // A failed init must leave no objects in the record, since no final follows to release
            // them.
            EXPECT_EQ(rq.algorithmObject, nullptr);
            EXPECT_EQ(rq.keyObject, nullptr);
            continue;
        }
        const Bytes cipher = run(c.method, true, data);
        EXPECT_EQ(cipher.size(), c.cipherLength);
        // The copying methods return their input, so a difference is asked of the others only. The
        // comparison takes the first 13 bytes because ciphertext may be longer than the data.
        if (c.method != 1000 && c.method != 1007) {
            EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + 13), data);
        }
        // 1012 and 1013 have masked key_ during the encrypting run. Masking it a second time
        // changes nothing, so decryption still works with the same key.
        EXPECT_EQ(run(c.decryptMethod, false, cipher), data);
    }
    EXPECT_EQ(rowsCovered, std::size(kCipherMethods));
    EXPECT_EQ(cipherMethod(kFirstMethod - 1), nullptr);
    EXPECT_EQ(cipherMethod(kLastMethod + 1), nullptr);
}

TEST_F(Dispatcher, CopyMethodsLeaveTheRecordAloneAndCheckTheRoom) {
    for (std::uint16_t method : {kMethodFileLocking, kMethodMorvaline}) {
        tdKVXCRYPT rq = request(method, true);
        rq.status = 77;
        // A non-null marker, so that an init which cleared or replaced the pointer would show in
        // the byte comparison below.
        rq.algorithmObject = &rq;  // whatever the caller left there stays
        const tdKVXCRYPT before = rq;
        ASSERT_EQ(kernel_.CryptoInit(&rq), 1);
        EXPECT_EQ(std::memcmp(&rq, &before, sizeof rq), 0);

        Bytes in{1, 2, 3, 4}, out(4, 0);
        rq.input = in.data();
        rq.inputLength = 4;
        rq.output = out.data();
        // One byte too few for four bytes of input. Nothing is written, and the record stays
        // usable: the same update succeeds once the room is 4.
        rq.outputRoom = 3;
        const Outcome o = attempt([&] { kernel_.CryptoUpdate(&rq); });
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.reason, 536);
        EXPECT_EQ(out, Bytes(4, 0));
        rq.outputRoom = 4;
        EXPECT_EQ(kernel_.CryptoUpdate(&rq), 1);
        EXPECT_EQ(out, in);
        EXPECT_EQ(kernel_.CryptoFinal(&rq), 1);
        EXPECT_EQ(rq.outputProduced, 0);
    }
}

TEST_F(Dispatcher, Rc4DropsTwentyKeystreamBytesAndTheFortyBitFormDropsNone) {
    // RFC 6229, key 0102030405: keystream bytes 20-31.
    key_ = fromHex("0102030405");
    // Encrypting zeros yields the keystream itself.
    const Bytes zeros(12, 0);
    EXPECT_EQ(toHex(run(kMethodRc4, true, zeros)), "18fc82d589c403a47a0d0919");

    // 1012: the first 8 key bytes, masked, from the first keystream byte.
    key_ = fromHex("FFFFFFFFFFFFFFFF0102030405060708");
    // Masking FF bytes shows the mask: 0E keeps three bits and FE seven, so four such pairs keep
    // 40 bits. The second half of the key, 01 to 08, plays no part.
    const Bytes masked = fromHex("0EFE0EFE0EFE0EFE");
    RC4_KEY reference;
    RC4_set_key(&reference, 8, masked.data());
    Bytes expected(32, 0);
    RC4(&reference, expected.size(), expected.data(), expected.data());
    EXPECT_EQ(toHex(run(kMethodInternationalRc4, true, Bytes(32, 0))), toHex(expected));
}

TEST_F(Dispatcher, FortyBitMethodsMaskTheCallersKeyInPlace) {
    std::vector<std::uint16_t> fortyBit;
    for (const CipherMethodInfo& row : kCipherMethods) {
        if (row.fortyBitKey) fortyBit.push_back(row.id);
    }
    // The list is collected from the table, so marking another row as 40-bit fails here until the
    // expectation is extended.
    EXPECT_EQ(fortyBit, (std::vector<std::uint16_t>{kMethodInternationalRc4, kMethodInternationalDes}));
    for (std::uint16_t method : fortyBit) {
        SCOPED_TRACE(method);
        Bytes key(16, 0xFF);
        tdKVXCRYPT rq = request(method, true);
        rq.key = key.data();
        ASSERT_EQ(kernel_.CryptoInit(&rq), 1);
        // The caller's own buffer is changed, in its first eight bytes only; the other eight stay
        // FF.
        EXPECT_EQ(toHex(key), "0efe0efe0efe0efeffffffffffffffff");
        Bytes out(64);
        rq.output = out.data();
        rq.outputRoom = std::uint16_t(out.size());
        // No data was passed; this call is here to finish the request that init opened, with room
        // for any closing block.
        kernel_.CryptoFinal(&rq);
    }
}

TEST_F(Dispatcher, FortyBitMethodsRefuseKeysShorterThanEightBytes) {
    // Plain DES is here as well: it masks nothing but needs the same eight bytes.
    for (std::uint16_t method : {kMethodDesCbc, kMethodInternationalRc4, kMethodInternationalDes}) {
        Bytes key(7, 0xFF);
        tdKVXCRYPT rq = request(method, true);
        rq.key = key.data();
        rq.keyLength = 7;
        const Outcome o = attempt([&] { kernel_.CryptoInit(&rq); });
        EXPECT_EQ(o.code, 3) << method;
        EXPECT_EQ(o.reason, 528) << method;
        // The length has to be tested before the masking, or a refused request would still have
        // altered the caller's key.
        EXPECT_EQ(key, Bytes(7, 0xFF));
        EXPECT_EQ(rq.algorithmObject, nullptr);
    }
}

TEST_F(Dispatcher, EveryMethodRefusesAKeyShorterThanItsMinimum) {
    int checked = 0;
    for (const CipherMethodInfo& row : kCipherMethods) {
        if (row.minimumKeyLength == 0) continue;
        SCOPED_TRACE(row.id);
        // One byte short of each row's own minimum. A minimum of 1 gives an empty key, passed
        // below as a null pointer with length 0.
        Bytes key(row.minimumKeyLength - 1u, 0xFF);
        tdKVXCRYPT rq = request(row.id, true);
        rq.key = key.empty() ? nullptr : key.data();
        rq.keyLength = std::uint16_t(key.size());
        const Outcome o = attempt([&] { kernel_.CryptoInit(&rq); });
        EXPECT_EQ(o.code, kRsa);
        EXPECT_EQ(o.reason, toolkit::kKeyLength);
        EXPECT_EQ(key, Bytes(row.minimumKeyLength - 1u, 0xFF));
        EXPECT_EQ(rq.algorithmObject, nullptr);
        EXPECT_EQ(rq.keyObject, nullptr);
        ++checked;
    }
    // Without this count the test would pass even if no row had a minimum.
    EXPECT_EQ(checked, 6);  // DES, both Blowfish forms, triple DES, both 40-bit methods
}

TEST_F(Dispatcher, MethodsWithAnIvRefuseARequestWithoutOneAndTheOthersNeedNone) {
    // The RSA rows are not skipped below and must get through CryptoInit, which needs real keys.
    makeKeyPair();
    std::vector<std::uint16_t> withIv;
    for (const CipherMethodInfo& row : kCipherMethods) {
        if (row.needsIv) withIv.push_back(row.id);
    }
    EXPECT_EQ(withIv, (std::vector<std::uint16_t>{kMethodDesCbc, kMethodRc5, kMethodTripleDes,
                                                  kMethodInternationalDes, kMethodBlowfishCbc}));
    for (const CipherMethodInfo& row : kCipherMethods) {
        if (row.family == CipherFamily::kRefused) continue;
        SCOPED_TRACE(row.id);
        tdKVXCRYPT rq = request(row.id, true);
        // ivLength stays 16, so it is the null pointer alone that must be noticed.
        rq.iv = nullptr;
        const Outcome o = attempt([&] { kernel_.CryptoInit(&rq); });
        // The missing IV is reported ahead of other refusals: 1005 and 1008, turned down with
        // reason 545 when they have an IV, are expected to give kBadArea here.
        if (row.needsIv) {
            EXPECT_EQ(o.code, kBadArea);
            EXPECT_EQ(rq.algorithmObject, nullptr);
            EXPECT_EQ(rq.keyObject, nullptr);
            continue;
        }
        EXPECT_EQ(o.code, 0);
        Bytes out(128);
        // No update is made, so a final on an empty message must succeed. 128 bytes of room cover
        // the largest result, an RSA block of 64.
        rq.inputLength = 0;
        rq.output = out.data();
        rq.outputRoom = std::uint16_t(out.size());
        EXPECT_EQ(kernel_.CryptoFinal(&rq), 1);
        // Final clears the objects it used. Copying methods never touch these fields, so nothing
        // is asked of them.
        if (row.family != CipherFamily::kCopy) {
            EXPECT_EQ(rq.algorithmObject, nullptr);
            EXPECT_EQ(rq.keyObject, nullptr);
        }
    }
}

TEST_F(Dispatcher, InternationalDesLeadsWithTheKnownBlock) {
    // Covers an empty message, less than a block, exactly one block, a block and a part, and
    // several whole blocks.
    for (std::size_t n : {0u, 5u, 8u, 13u, 40u}) {
        SCOPED_TRACE(n);
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t(i * 7);
        key_ = fromHex("0123456789ABCDEFFEDCBA9876543210");
        const Bytes cipher = run(kMethodInternationalDes, true, data);
        // The known block plus the padded data: 0 bytes give 16, while 8 and 13 both give 24,
        // because a full block of data gains a whole block of padding.
        EXPECT_EQ(cipher.size(), 8 + 8 * (n / 8 + 1));

        // First block: DES-CBC of "Product" and a zero byte under the IV.
        DES_cblock desKey, ivec;
        std::memcpy(desKey, key_.data(), 8);  // masked in place by the run above
        // DES uses eight of the sixteen IV bytes. The copy is needed because DES_ncbc_encrypt
        // updates the IV it is given.
        std::memcpy(ivec, iv_.data(), 8);
        DES_key_schedule schedule;
        // The masked key does not keep DES parity: its first byte is 01 & 0E = 00, which has no
        // set bit where odd parity wants an odd number. The checked form would refuse it.
        DES_set_key_unchecked(&desKey, &schedule);
        const std::uint8_t prefix[8] = {'P', 'r', 'o', 'd', 'u', 'c', 't', 0};
        std::uint8_t first[8];
        DES_ncbc_encrypt(prefix, first, 8, &schedule, &ivec, DES_ENCRYPT);
        EXPECT_EQ(toHex(Bytes(first, first + 8)), toHex(Bytes(cipher.begin(), cipher.begin() + 8)));

        EXPECT_EQ(run(kMethodInternationalDes, false, cipher), data);
        // A first chunk of 8 bytes yields no plaintext yet: the known block is
        // dropped later, never subtracted from nothing.
        EXPECT_EQ(run(kMethodInternationalDes, false, cipher, {8, cipher.size() - 8}), data);
        // One byte per update, so blocks must be collected across calls and most calls have
        // nothing to put out.
        std::vector<std::size_t> ones(cipher.size(), 1);
        EXPECT_EQ(run(kMethodInternationalDes, false, cipher, ones), data);
    }
}

// A record used again after a 1013 request that failed before its known
// block went through: the next 1001 request must not inherit the block.
TEST_F(Dispatcher, ARecordReusedAfterAFailedInternationalDesRequestStartsClean) {
    const Bytes data = fromHex("0011223344556677");
    // Has to run before any 1013 request, while key_ is still unmasked; otherwise the reference
    // would belong to a different key.
    const Bytes reference = run(kMethodDesCbc, true, data);
    ASSERT_EQ(reference.size(), 16u);

    struct Failure {
        const char* what;
        bool encrypt;
        std::uint16_t room;  // the failing update's room
    };
    const Failure failures[] = {
        {"encrypt update without room for the known block", true, 4},
        {"decrypt update without room for the first blocks", false, 4},
    };
    // Eight bytes of data give 24 here: the known block, the data and a block of padding. This run
    // also masks key_, hence the fresh key at the start of each round.
    const Bytes cipher = run(kMethodInternationalDes, true, data);
    for (const Failure& f : failures) {
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(f.what) + (encrypt ? ", then 1001 encrypt" : ", then 1001 decrypt"));
            key_ = fromHex("0123456789ABCDEFFEDCBA9876543210");
            tdKVXCRYPT rq = request(kMethodInternationalDes, f.encrypt);
            ASSERT_EQ(kernel_.CryptoInit(&rq), 1);
            Bytes out(64);
            rq.input = f.encrypt ? data.data() : cipher.data();
            rq.inputLength = std::uint16_t(f.encrypt ? data.size() : cipher.size());
            rq.output = out.data();
            // Four bytes cannot hold even one block of eight, so the update fails and the known
            // block is still pending.
            rq.outputRoom = f.room;
            const Outcome o = attempt([&] { kernel_.CryptoUpdate(&rq); });
            EXPECT_EQ(o.code, 3);
            EXPECT_EQ(o.reason, 536);

            // The same record, refilled for method 1001 only where a caller
            // would: method, direction, the key (1013 masked it), data, room.
            key_ = fromHex("0123456789ABCDEFFEDCBA9876543210");
            // The record is deliberately not cleared. Whatever the failed request left in its
            // other fields goes into the next CryptoInit, which must reset it.
            rq.method = kMethodDesCbc;
            rq.direction = encrypt ? 1 : 0;
            rq.key = key_.data();
            ASSERT_EQ(kernel_.CryptoInit(&rq), 1);
            const Bytes& in = encrypt ? data : reference;
            rq.input = in.data();
            rq.inputLength = std::uint16_t(in.size());
            rq.output = out.data();
            rq.outputRoom = std::uint16_t(out.size());
            ASSERT_EQ(kernel_.CryptoUpdate(&rq), 1);
            std::size_t produced = rq.outputProduced;
            // outputProduced counts the last call's bytes only, so the final is pointed behind the
            // update's output and its count is added afterwards.
            rq.output = out.data() + produced;
            rq.outputRoom = std::uint16_t(out.size() - produced);
            ASSERT_EQ(kernel_.CryptoFinal(&rq), 1);
            produced += rq.outputProduced;
            const Bytes result(out.begin(), out.begin() + std::ptrdiff_t(produced));
            EXPECT_EQ(toHex(result), toHex(encrypt ? reference : data));
        }
    }
}

TEST_F(Dispatcher, DesCbcAddsAFullPaddingBlock) {
    EXPECT_EQ(run(kMethodDesCbc, true, Bytes(16, 0x42)).size(), 24u);
}

TEST_F(Dispatcher, RsaRefusesMoreThanOneBlockOfData) {
    makeKeyPair();
    // PKCS #1 padding takes at least 11 bytes of the 64, leaving 53 for data; 54 is one too many.
    const Bytes data(64 - 10, 0x33);
    tdKVXCRYPT rq = request(kMethodRsaPublic, true);
    ASSERT_EQ(kernel_.CryptoInit(&rq), 1);
    Bytes out(128);
    rq.input = data.data();
    rq.inputLength = std::uint16_t(data.size());
    rq.output = out.data();
    rq.outputRoom = std::uint16_t(out.size());
    // Both calls are inside the attempt, so the test does not fix which of them notices the
    // excess.
    const Outcome o = attempt([&] {
        kernel_.CryptoUpdate(&rq);
        kernel_.CryptoFinal(&rq);
    });
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.reason, 525);
    EXPECT_EQ(rq.algorithmObject, nullptr);
    EXPECT_EQ(rq.keyObject, nullptr);
}

TEST_F(Dispatcher, BlowfishRefusesAnEmptyKeyAndAShortRoom) {
    tdKVXCRYPT rq = request(kMethodBlowfish, true);
    // The key pointer stays valid; the length of 0 is what must be refused.
    rq.keyLength = 0;
    Outcome o = attempt([&] { kernel_.CryptoInit(&rq); });
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.reason, 528);

    rq = request(kMethodBlowfishCbc, true);
    ASSERT_EQ(kernel_.CryptoInit(&rq), 1);
    Bytes in(16, 1), out(16);
    rq.input = in.data();
    rq.inputLength = 16;
    rq.output = out.data();
    // Sixteen bytes of input make two full blocks, so 15 is one byte short. Unlike a copying
    // method, this one gives up its objects on failure and the request cannot be continued.
    rq.outputRoom = 15;
    o = attempt([&] { kernel_.CryptoUpdate(&rq); });
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.reason, 536);
    EXPECT_EQ(rq.algorithmObject, nullptr);  // nothing left to finish
}

TEST_F(Dispatcher, BlowfishMatchesTheLibrarysOwnCipherInChunks) {
    Bytes data(10000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 31 + 7);
    for (std::uint16_t method : {kMethodBlowfish, kMethodBlowfishCbc}) {
        const Bytes whole = run(method, true, data);
        // 10000 is 1250 full blocks, so padding adds a whole block of 8.
        EXPECT_EQ(whole.size(), 10008u);
        // The pieces sum to 10000, and to 10008 for decryption. Equal output shows that the
        // chaining state carries over from one update to the next.
        EXPECT_EQ(run(method, true, data, {4096, 4096, 1808}), whole);
        EXPECT_EQ(run(method, false, whole, {4096, 4096, 1816}), data);
    }
}
