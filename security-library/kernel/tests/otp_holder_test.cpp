// The one-time-password holder answers a challenge on the holder copy from
// outside the system: this test plays the holder with OpenSSL (Blowfish,
// then RSA with the holder's private key) and a code text written on its
// own, and the workstation logs the user on with the response.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/kernel/otp.h"
#include "security-library/kernel/otp_issued_challenges.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTUWXYZ";

// The code text as the holder writes it: 40 bits a group, 5 bits a symbol,
// a blank after each fourth symbol, ";r" after a partial group.
std::string holderEncode(const Bytes& b) {
    std::string text;
    int count = 0;
    for (std::size_t at = 0; at < b.size(); at += 5) {
        const std::size_t r = std::min<std::size_t>(5, b.size() - at);
        std::uint64_t group = 0;
        for (std::size_t i = 0; i < 5; ++i) group = group << 8 | (i < r ? b[at + i] : 0);
        const int symbols = r == 5 ? 8 : r == 1 ? 2 : r == 2 ? 5 : 8;
        for (int i = 0; i < symbols; ++i) {
            text += kAlphabet[(group >> (35 - 5 * i)) & 31];
            if (++count % 4 == 0) text += ' ';
        }
    }
    if (b.size() % 5) text += ";" + std::to_string(b.size() % 5);
    return text;
}

Bytes holderDecode(const std::string& text) {
    Bytes out;
    std::uint64_t group = 0;
    int position = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        if (text[i] == ';') {
            length -= 5 - (text[i + 1] - '0');
            break;
        }
        group = group << 5 | (std::string(kAlphabet).find(text[i]) & 31);
        if (position == 0) length += 5;
        if (++position == 8) {
            for (int k = 4; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(group >> (8 * k)));
            group = 0;
            position = 0;
        }
    }
    if (position) {
        group <<= 5 * (8 - position);
        for (int k = 4; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(group >> (8 * k)));
    }
    out.resize(length);
    return out;
}

// Blowfish ECB deciphered with OpenSSL; the library reads each 4-byte half
// little-endian, so the halves are reversed on the way in and out. The last
// block carries the count of its bytes in use in its byte 7.
Bytes blowfishOpen(const std::string& key, const Bytes& sealed) {
    BF_KEY bf;
    BF_set_key(&bf, int(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
    Bytes out(sealed.size());
    for (std::size_t at = 0; at + 8 <= sealed.size(); at += 8) {
        unsigned char in[8], plain[8];
        for (int i = 0; i < 8; ++i) in[i] = sealed[at + (i / 4) * 4 + 3 - i % 4];
        BF_ecb_encrypt(in, plain, &bf, BF_DECRYPT);
        for (int i = 0; i < 8; ++i) out[at + i] = plain[(i / 4) * 4 + 3 - i % 4];
    }
    const std::size_t used = out.back();
    out.resize(out.size() - 8 + used);
    return out;
}

Bytes rsaOpen(const Bytes& privateDer, const Bytes& sealed) {
    const unsigned char* p = privateDer.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(privateDer.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(1024);
    std::size_t n = out.size();
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, out.data(), &n, sealed.data(), sealed.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    out.resize(ok ? n : 0);
    return out;
}

TEST(OtpHolder, TheOutsideHolderAnswersAHolderCopyChallenge) {
    osv::testing::TempRoot root;
    registerOtpResponseRead(libraryResponseRead());
    closeIssuedChallenges();
    LogonWorkstation ws;
    const CKVXUSER alice = ws.addUser({.name = "alice", .password = "Secret-1"});

    std::string challenge(KVX_OTP_CHALLENGE_TEXT_SIZE, '\0');
    WriteChallenge(ws.kernel(), "alice", challenge, KVX_OTP_HOLDER_COPY);
    challenge.resize(challenge.find('\0'));

    const Bytes plain = holderDecode(challenge);
    ASSERT_GT(plain.size(), 4u);
    const Bytes rsa = blowfishOpen("ALICE", Bytes(plain.begin() + 4, plain.end()));
    const Bytes ownKey = rsaOpen(userKeys(kHolderKeys).privateDer, rsa);
    ASSERT_EQ(ownKey.size(), 16u);
    EXPECT_EQ(ownKey, Bytes(alice.OwnKey.GetBytes(), alice.OwnKey.GetBytes() + 16));

    Bytes response(plain.begin(), plain.begin() + 4);
    response.insert(response.end(), ownKey.begin(), ownKey.end());
    const auto [result, status] = ws.logOnWithResponse("alice", holderEncode(response));
    EXPECT_EQ(std::make_pair(int(status.code), int(status.reason)), std::make_pair(27, 2007));
    EXPECT_EQ(ws.kernel().CurrentUser.Name.Get(), "ALICE");
    EXPECT_EQ(ws.kernel().LoggedOn, 1);
    closeIssuedChallenges();
}

}  // namespace
}  // namespace osv::kvx::testing
