// Labels checked with OpenSSL, an implementation independent of the
// library's: part A is the PKCS #1 type 1 block of the digest of what is
// stored, and each wrapped key opens to a 40-bit file key. A label with
// fixed members lays its header out field by field.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/win/byte_order.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/protection/tests/support/label_fixture.h"

namespace osv::kvx::testing {
namespace {

using namespace osv::kvx::label;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PKey publicKeyOf(int keys) {
    const Bytes& der = userKeys(keys).publicDer;
    // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets a copy. On
    // failure the result is a null key, which callers check.
    const unsigned char* p = der.data();
    return PKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

PKey privateKeyOf(int keys) {
    const Bytes& der = userKeys(keys).privateDer;
    const unsigned char* p = der.data();
    return PKey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

// What the public key recovers from a PKCS #1 type 1 block.
Bytes recoverWithPublic(EVP_PKEY* key, const std::uint8_t* block, std::size_t length) {
    // Verify-recover applies the public key and strips the padding. No digest is set on the
    // context, so what comes back is the raw content of the block, without a DigestInfo wrapper
    // being expected or removed.
    PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return {};
    Bytes out(512);
    // Goes in as the room available and comes out as the number of bytes recovered. An empty
    // result stands for any failure and cannot equal a digest.
    std::size_t outLength = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &outLength, block, length) != 1) return {};
    out.resize(outLength);
    return out;
}

// What the private key opens from a PKCS #1 type 2 block.
Bytes decryptWithPrivate(EVP_PKEY* key, const std::uint8_t* block, std::size_t length) {
    // The mirror of recoverWithPublic for wrapped keys: the private key opens the block and the
    // padding is removed, leaving the file key.
    PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return {};
    Bytes out(512);
    std::size_t outLength = out.size();
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &outLength, block, length) != 1) return {};
    out.resize(outLength);
    return out;
}

Bytes md5Of(const Bytes& data) {
    Bytes out(16);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

struct Parts {
    Bytes header, partA, partB;
};

// Splits an image by the two lengths in its header: 662 bytes of header, then part A, then part B.
// The padding behind part B is left out. The lengths are not checked against the image, so pass a
// complete one.
Parts partsOf(const Bytes& image) {
    const std::size_t a = win::loadU16(image.data() + kPartALengthAt);
    const std::size_t b = win::loadU16(image.data() + kPartBLengthAt);
    Parts p;
    p.header.assign(image.begin(), image.begin() + label::kHeaderSize);
    p.partA.assign(image.begin() + label::kHeaderSize, image.begin() + label::kHeaderSize + a);
    p.partB.assign(image.begin() + label::kHeaderSize + a, image.begin() + label::kHeaderSize + a + b);
    return p;
}

using LabelOpenSsl = LabelTest;

TEST_F(LabelOpenSsl, PartAIsTheSignersBlockOfTheDigestOfWhatIsStored) {
    CKVXLABEL label;
    label.New(kernel());
    label.UserAddUuid(kernel(), uuidOf("BOB"));
    const Bytes image = label.WriteToBuffer(kernel());
    const Parts p = partsOf(image);

    // Rebuilds the signed bytes from the stored image: the header followed by part B. Part A is
    // left out because it holds the result.
    Bytes signedBytes = p.header;
    // The header bytes before kSignedFrom count as zeros in the digest, whatever the stored image
    // has there.
    std::memset(signedBytes.data(), 0, kSignedFrom);
    signedBytes.insert(signedBytes.end(), p.partB.begin(), p.partB.end());

    PKey alice = publicKeyOf(kAliceKeys);
    ASSERT_TRUE(alice);
    EXPECT_EQ(recoverWithPublic(alice.get(), p.partA.data(), p.partA.size()), md5Of(signedBytes));
    // The header's counts are those of what follows it.
    EXPECT_EQ(win::loadU16(image.data() + kEntryCountAt), 3);
    EXPECT_EQ(p.partA.size(), 64u);
    // Three entries of 42 + 64 bytes make 318, for ALICE, SUPER and BOB.
    EXPECT_EQ(p.partB.size(), 3 * (kEntryHeaderSize + 64));
}

TEST_F(LabelOpenSsl, EachWrappedKeyOpensToTheSame40BitFileKey) {
    CKVXLABEL label;
    label.New(kernel());
    label.UserAddUuid(kernel(), uuidOf("BOB"));
    const Bytes image = label.WriteToBuffer(kernel());
    const Parts p = partsOf(image);

    // Listed in the order in which the entries are stored: the two that New makes, then the one
    // added. The loop relies on this order.
    const struct {
        const char* name;
        int keys;
        std::uint16_t type;
    } owners[] = {
        {"ALICE", kAliceKeys, kEntryUser}, {"SUPER", kSuperKeys, kEntryGroup}, {"BOB", kBobKeys, kEntryUser}};
    Bytes first;
    // Offset of the current entry in part B. Each entry's own wrapped length moves it on, so
    // entries wrapped with keys of other sizes would still be found.
    std::size_t at = 0;
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner.name);
        ASSERT_LE(at + kEntryHeaderSize, p.partB.size());
        const std::uint8_t* entry = p.partB.data() + at;
        const tdKVXUUID id = uuidOf(owner.name);
        EXPECT_EQ(0, std::memcmp(entry + kEntryIdAt, &id, sizeof id));
        EXPECT_EQ(win::loadU16(entry + kEntryTypeAt), owner.type);
        const std::size_t wrapped = win::loadU16(entry + kEntryWrappedLengthAt);
        EXPECT_EQ(win::loadU16(entry + kEntryLengthAt), kEntryHeaderSize + wrapped);

        PKey key = privateKeyOf(owner.keys);
        ASSERT_TRUE(key);
        const Bytes fileKey = decryptWithPrivate(key.get(), entry + kEntryHeaderSize, wrapped);
        ASSERT_EQ(fileKey.size(), 16u);
        // Of the 16 key bytes, the first kFortyBitKeyLength may have bits only where the mask has
        // them, and the rest must be zero. That is what makes it a 40-bit key in a 16-byte field.
        for (std::size_t i = 0; i < kFortyBitKeyLength; ++i)
            EXPECT_EQ(fileKey[i] & ~kFortyBitMask[i], 0) << "byte " << i;
        for (std::size_t i = kFortyBitKeyLength; i < 16; ++i) EXPECT_EQ(fileKey[i], 0) << "byte " << i;
        // The first owner's key becomes the reference that the others have to match.
        if (first.empty()) first = fileKey;
        EXPECT_EQ(fileKey, first);
        at += kEntryHeaderSize + wrapped;
    }
    // The three entries fill part B exactly, with no gap or extra bytes behind the last.
    EXPECT_EQ(at, p.partB.size());

    tdKVXLABELKEYS keys{};
    // The library, opening the label as ALICE, must arrive at the same key that OpenSSL found.
    label.GetKeys(kernel(), keys);
    EXPECT_EQ(Bytes(keys.key, keys.key + 16), first);
}

TEST_F(LabelOpenSsl, AFixedLabelLaysItsHeaderOutFieldByField) {
    CKVXLABEL label;
    label.New(kernel());
    // New makes values that differ from run to run, so the IV, and the dates below, are replaced
    // with known ones before the header is compared.
    for (std::size_t i = 0; i < label.Iv.size(); ++i) label.Iv[i] = static_cast<std::uint8_t>(0xA0 + i);
    label.SetEncryption(1013);
    label.AutoEncrypt.Set(0);
    label.Compression.Set(3102);
    label.SetFileName("/home/alice/report.txt");
    label.LabelInfo.Set("Open with the workstation's tools.");
    tdKVXDATE fixed{2001, 2, 3, 4, 5, 6, 7};
    label.CreateDate.Set(fixed);
    label.FileDate.Set(fixed);
    const Bytes image = label.WriteToBuffer(kernel());
    ASSERT_EQ(image.size(), 1024u);

    // Each row is an offset, a width in bytes and a value with its lowest byte stored first. IV
    // bytes A0 to A7 thus read as 0xA7...A0, and a date is stored as D1 07 02 03 04 05 06 07: 2001
    // is 0x07D1 in two bytes, then one byte for each further member.
    expectRowsOf(image, {
                            {kLabelLengthAt, 4, 1024},
                            {kPartALengthAt, 2, 64},
                            {kTypeAt, 2, 3201},
                            {kVersionMajorAt, 2, 1},
                            {kVersionMinorAt, 2, 0},
                            {kMethodAt, 2, 1013},
                            {kCompressionAt, 2, 3102},
                            {kEntryCountAt, 2, 2},
                            {kPartBLengthAt, 2, 2 * 106},
                            {kZero308At, 2, 0},
                            {kKeyLengthAt, 2, 16},
                            {kKeyBitsAt, 2, 40},
                            {kZero314At, 4, 0},
                            {kZero318At, 4, 0},
                            {kAutoEncryptAt, 2, 0},
                            {kDomesticAt, 2, 0},
                            {kIvAt, 8, 0xA7A6A5A4A3A2A1A0},
                            {kIvAt + 8, 8, 0xAFAEADACABAAA9A8},
                            {kCreateDateAt, 8, 0x0706050403'0207D1},
                            {kFileDateAt, 8, 0x0706050403'0207D1},
                        });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[kTextAt])), "Quenlark RKVAQN");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[kInfoAt])),
              "Open with the workstation's tools.");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[kFileNameAt])), "/home/alice/report.txt");
    const tdKVXUUID alice = uuidOf("ALICE");
    // ALICE both made the label and was the current user when it was written, so signer and
    // creator hold the same id.
    EXPECT_EQ(0, std::memcmp(&image[kSignerAt], &alice, 20));
    EXPECT_EQ(0, std::memcmp(&image[kCreatorAt], &alice, 20));
    // Zeros from part B's end to the label length.
    for (std::size_t i = label::kHeaderSize + 64 + 2 * 106; i < image.size(); ++i)
        ASSERT_EQ(image[i], 0) << i;
}

}  // namespace
}  // namespace osv::kvx::testing
