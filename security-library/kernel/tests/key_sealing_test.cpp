// The thirteen key areas: their lengths by key size, their contents opened
// by OpenSSL (RSA with PKCS #1 padding, RC4 past its dropped keystream), the
// holder copy, and unsealing that never writes past its 16-byte target.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "platform/win/testing/temp_root.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/library_strings.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/key_ciphers.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/testing/openssl_reference.h"

namespace osv::kvx::testing {
namespace {

Bytes bytesOf(const CKVXBuffer& b) {
    return Bytes(b.GetPointer(), b.GetPointer() + b.GetLength());
}

Bytes bytesOf(const CKVXSYMKEY& k) {
    return Bytes(k.GetBytes(), k.GetBytes() + 16);
}

struct PrivateKey {
    EVP_PKEY* key = nullptr;
    explicit PrivateKey(const Bytes& pkcs8) {
        const unsigned char* p = pkcs8.data();
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
        if (info) key = EVP_PKCS82PKEY(info);
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    ~PrivateKey() { EVP_PKEY_free(key); }
};

// OpenSSL's RSA decryption with PKCS #1 type 2 padding; empty on failure.
Bytes opensslRsaDecrypt(const Bytes& pkcs8, const Bytes& cipher) {
    PrivateKey k(pkcs8);
    if (!k.key) return {};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, nullptr);
    Bytes out(1024);
    std::size_t n = out.size();
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, out.data(), &n, cipher.data(), cipher.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(n);
    return out;
}

// OpenSSL's RC4 with the library's 20 dropped keystream bytes.
Bytes opensslRc4(const Bytes& key, const Bytes& in) {
    loadLegacyProvider();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr);
    Bytes dropped(20), out(in.size());
    int n = 0;
    EVP_EncryptUpdate(ctx, dropped.data(), &n, dropped.data(), 20);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_free(rc4);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

class KeySealingTest : public ::testing::Test {
  protected:
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(KeySealingTest, AreaLengthsFollowTheKeySizes) {
    const Bytes& kernelPrivate = userKeys(kKernelKeys).privateDer;
    struct Row {
        std::uint16_t bits;
        std::uint16_t userClass;
        std::uint16_t origin;
        bool mustChange;
    };
    const Row rows[] = {
        {512, 4003, 3501, false}, {384, 4003, 3501, false}, {512, 4001, 3501, false},
        {384, 4002, 3501, true},  {512, 4003, 3502, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bits << " bits, class " << row.userClass << ", origin "
                                          << row.origin << (row.mustChange ? ", must change" : ""));
        const UserKeys pair = row.bits == 512 ? userKeys(5) : generateKeyPair(row.bits);
        const CKVXUSER u = ws().addUser({.name = "user" + std::to_string(n++),
                                         .password = "Pass-1",
                                         .userClass = row.userClass,
                                         .origin = row.origin,
                                         .mustChange = row.mustChange,
                                         .keyPair = pair});
        const std::size_t modulus = row.bits / 8;
        const bool admin = row.userClass == 4001 || row.userClass == 4002;
        EXPECT_EQ(u.ReservedArea.GetLength(), 0);
        EXPECT_EQ(u.KeyCheckValue.GetLength(), 8);  // 7 characters and the count
        EXPECT_EQ(u.OwnKeyUnderPassword.GetLength(), 24);
        EXPECT_EQ(u.HolderCopy.GetLength(), 64 + 8);  // the holder's 512-bit RSA, then Blowfish
        EXPECT_EQ(u.WorkstationKeyArea.GetLength(), row.mustChange ? 16 : 24);
        EXPECT_EQ(u.KernelKeyArea.GetLength(), admin ? kernelPrivate.size() : 0u);
        EXPECT_EQ(u.SecondKeyUnderPassword.GetLength(), 24);
        EXPECT_EQ(u.SecondKeyUnderPublicKey.GetLength(), modulus);
        EXPECT_EQ(u.PrivateKeyUnderOwnKey.GetLength(), pair.privateDer.size());
        EXPECT_EQ(u.OwnKeyUnderKernelKey.GetLength(), row.origin == 3501 ? 64 : 0);
        EXPECT_EQ(u.KeyCopy.GetLength(), 16);
        EXPECT_EQ(u.OtpKeyUnderPublicKey.GetLength(), modulus);
        EXPECT_EQ(u.OtpKeyForHolder.GetLength(), 64);
    }
}

TEST_F(KeySealingTest, OpenSslOpensTheRsaAndRc4Areas) {
    const CKVXUSER u = ws().addUser({.name = "olga", .password = "Pass-1", .userClass = 4002, .keys = 4});
    const Bytes& own = userKeys(4).privateDer;
    const Bytes& kernelKey = userKeys(kKernelKeys).privateDer;
    const Bytes& holderKey = userKeys(kHolderKeys).privateDer;

    EXPECT_EQ(opensslRsaDecrypt(kernelKey, bytesOf(u.OwnKeyUnderKernelKey)), bytesOf(u.OwnKey));
    EXPECT_EQ(opensslRsaDecrypt(own, bytesOf(u.SecondKeyUnderPublicKey)), bytesOf(u.SecondKey));
    EXPECT_EQ(opensslRsaDecrypt(own, bytesOf(u.OtpKeyUnderPublicKey)), bytesOf(u.OtpKey));
    EXPECT_EQ(opensslRsaDecrypt(holderKey, bytesOf(u.OtpKeyForHolder)), bytesOf(u.OtpKey));

    // The RC4-sealed private keys come out as PKCS #8 that OpenSSL parses.
    const Bytes privateKey = opensslRc4(bytesOf(u.OwnKey), bytesOf(u.PrivateKeyUnderOwnKey));
    EXPECT_EQ(privateKey, own);
    EXPECT_NE(PrivateKey(privateKey).key, nullptr);
    const Bytes kernelPrivate = opensslRc4(bytesOf(u.SecondKey), bytesOf(u.KernelKeyArea));
    EXPECT_EQ(kernelPrivate, kernelKey);
    EXPECT_NE(PrivateKey(kernelPrivate).key, nullptr);
    EXPECT_EQ(opensslRc4(bytesOf(u.OtpKey), bytesOf(u.KeyCopy)), bytesOf(u.OwnKey));

    // The holder copy: the holder's RSA under Blowfish keyed with the name.
    const std::string name = u.Name.Get();
    const SecureBytes rsa =
        OpenSymmetric(kernel(), kMethodBlowfish, reinterpret_cast<const std::uint8_t*>(name.data()),
                      static_cast<std::uint16_t>(name.size()), u.HolderCopy);
    EXPECT_EQ(opensslRsaDecrypt(holderKey, Bytes(rsa.begin(), rsa.end())), bytesOf(u.OwnKey));

    // The key check value is the check text under the own key.
    const SecureBytes check =
        OpenSymmetric(kernel(), kMethodBlowfish, u.OwnKey.GetBytes(), 16, u.KeyCheckValue);
    const std::string text = libraryStrings().load(kKeyCheckTextString);
    EXPECT_EQ(text.size(), 7u);
    EXPECT_EQ(std::string(check.begin(), check.end()), text);
    // The same password seals the same way only by chance of the keys: the
    // own key is new each time.
    const CKVXUSER v = ws().addUser({.name = "olga2", .password = "Pass-1", .keys = 4});
    EXPECT_NE(bytesOf(v.OwnKeyUnderPassword), bytesOf(u.OwnKeyUnderPassword));
}

TEST(KeySealing, WithoutAHolderKeyTheHolderAreasStayAsTheyWere) {
    osv::testing::TempRoot root;
    LogonWorkstation ws(LogonWorkstation::Options{.holder = false, .console = false});
    CKVXKernel& k = ws.kernel();
    CKVXUSER u = ws.addUser({.name = "pat", .password = "Pass-1"});
    EXPECT_TRUE(u.HolderCopy.IsEmpty());
    EXPECT_TRUE(u.OtpKeyForHolder.IsEmpty());
    const std::uint8_t earlier[] = {1, 2, 3};
    u.HolderCopy.Set(earlier, 3);
    u.OtpKeyForHolder.Set(earlier, 3);
    SealKeys(k, u);
    EXPECT_EQ(bytesOf(u.HolderCopy), Bytes(earlier, earlier + 3));
    EXPECT_EQ(bytesOf(u.OtpKeyForHolder), Bytes(earlier, earlier + 3));
    CKVXBuffer area;
    EXPECT_EQ(SealOwnKeyForHolder(k, u, area), 0);
    EXPECT_TRUE(area.IsEmpty());
}

TEST_F(KeySealingTest, UnsealingWritesOnlyItsSixteenBytes) {
    CKVXUSER u = ws().addUser({.name = "quinn", .password = "Pass-1"});
    const Bytes own = bytesOf(u.OwnKey);

    // Wrong digests decipher garbage whose padding count claims anything; the
    // target takes 16 bytes of it and nothing more is written anywhere.
    for (int i = 0; i < 64; ++i) {
        u.PasswordDigest->fill(static_cast<std::uint8_t>(i));
        UnsealOwnKeyByPassword(kernel(), u);
        UnsealSecondKeyByPassword(kernel(), u);
    }
    // An area longer than a key gives its first 16 bytes; a shorter one is
    // zero-filled, nothing left of what the target held.
    u.PasswordDigest = CKVXPASSHASH();
    const std::string text = "0123456789abcdefXYZ";
    u.OwnKeyUnderPassword = SealSymmetric(kernel(), kMethodBlowfish, u.PasswordDigest->data(), 16,
                                          reinterpret_cast<const std::uint8_t*>(text.data()), 19);
    UnsealOwnKeyByPassword(kernel(), u);
    EXPECT_EQ(bytesOf(u.OwnKey), Bytes(text.begin(), text.begin() + 16));
    u.OwnKeyUnderPassword = SealSymmetric(kernel(), kMethodBlowfish, u.PasswordDigest->data(), 16,
                                          reinterpret_cast<const std::uint8_t*>(text.data()), 5);
    UnsealOwnKeyByPassword(kernel(), u);
    Bytes expected(16, 0);
    std::copy_n(text.begin(), 5, expected.begin());
    EXPECT_EQ(bytesOf(u.OwnKey), expected);

    // A private key that does not decode is refused with the toolkit's
    // number and leaves none behind.
    u.OwnKey.Set(std::vector<std::uint8_t>(16, 0x5A).data());
    EXPECT_EQ(thrown([&] { UnsealPrivateKey(kernel(), u); }).first, 3);
    EXPECT_TRUE(u.PrivateKey.IsEmpty());
    EXPECT_FALSE(u.PrivateKeyObject);
    // The right key.
    u.OwnKey.Set(own.data());
    UnsealPrivateKey(kernel(), u);
    EXPECT_EQ(bytesOf(u.PrivateKey.GetBytes()), userKeys(1).privateDer);
}

TEST_F(KeySealingTest, TheWorkstationKeyAreaFollowsTheMustChangeFlag) {
    CKVXUSER plain = ws().addUser({.name = "rae", .password = "Pass-1"});
    CKVXUSER changing = ws().addUser({.name = "sam", .password = "Pass-1", .mustChange = true});
    // While the password must change, the key is there as it is.
    EXPECT_EQ(bytesOf(changing.WorkstationKeyArea), bytesOf(kernel().WorkstationKey));
    EXPECT_NE(bytesOf(plain.WorkstationKeyArea), bytesOf(kernel().WorkstationKey));
    const Bytes key = bytesOf(kernel().WorkstationKey);
    for (CKVXUSER* u : {&plain, &changing}) {
        kernel().WorkstationKey.Clear();
        UnsealWorkstationKey(kernel(), *u);
        EXPECT_EQ(bytesOf(u->WorkstationKey), key);
        EXPECT_EQ(bytesOf(kernel().WorkstationKey), key);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
