// The DER coder for RSA keys and the MD5 DigestInfo: exact layouts, the
// reader's leniencies and its refusals.
#include <gtest/gtest.h>

#include "security-library/core/toolkit/der.h"
#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
using osv::kvx::SecureBytes;
namespace tk = osv::kvx::toolkit;
namespace der = osv::kvx::toolkit::der;

namespace {

SecureBytes secure(const Bytes& b) {
    return SecureBytes(b.begin(), b.end());
}
Bytes plain(const SecureBytes& b) {
    return Bytes(b.begin(), b.end());
}

// A public key in DER from hex text.
int readPublic(const std::string& hexText, der::PublicKeyIntegers& key) {
    // Returns the reader's own code, so refusals can be tested as well as successes.
    const Bytes b = fromHex(hexText);
    return der::decodePublicKey(b.data(), b.size(), key);
}

// An element in hex from its identifier and content (short or 0x81 length).
std::string tlv(const std::string& tag, const std::string& content) {
    // content is hex, two digits to a byte. Below 128 the length is one byte; from 128 on 0x81
    // goes in front. Content must stay within 255 bytes, because the cast keeps only the low 8
    // bits of the length. The 8 bytes inside kSmallRsaKey give "3008".
    const std::size_t n = content.size() / 2;
    const std::uint8_t len[1] = {static_cast<std::uint8_t>(n)};
    return tag + (n < 128 ? "" : "81") + toHex(len, 1) + content;
}
std::string seq(const std::string& content) {
    return tlv("30", content);
}

const std::string kRsaOid = "06092a864886f70d010101";
// RSAPublicKey {n = 0x00c501 (its top bit set), e = 3}.
const std::string kSmallRsaKey =
    seq("020300c501"
        "020103");

}  // namespace

TEST(Der, PublicKeyOf512BitsWithExponent3Is92Bytes) {
    Bytes modulus = patternBytes(64, 3);
    // Sets the top bit so that the INTEGER needs a zero byte in front: 65 content bytes, the 0x41
    // in the expected text.
    modulus[0] |= 0x80;
    der::PublicKeyIntegers key{secure(modulus), secure({3})};
    SecureBytes encoded;
    ASSERT_EQ(der::encodePublicKey(key, encoded), 0);
    // Counted from the inside: the modulus takes 2 + 65 = 67 bytes and the exponent 3, so the
    // inner SEQUENCE holds 70 (0x46) and is 72 long. With the unused-bits byte the BIT STRING
    // holds 73 (0x49) and is 75 long. The algorithm adds 15, which makes 90 (0x5a), and the outer
    // header 2 more.
    ASSERT_EQ(encoded.size(), 92u);
    const Bytes expected = fromHex(
        "305a300d06092a864886f70d0101010500034900304602410"
        "0" +
        toHex(modulus) + "020103");
    EXPECT_EQ(plain(encoded), expected);

    der::PublicKeyIntegers back;
    ASSERT_EQ(der::decodePublicKey(encoded.data(), encoded.size(), back), 0);
    EXPECT_EQ(plain(back.modulus), modulus);  // the leading zero is gone again
    EXPECT_EQ(plain(back.exponent), Bytes{3});
}

TEST(Der, IntegersAreMinimalAndPositive) {
    const struct {
        std::string value, encoding;
    } cases[] = {
        {"", "020100"},                                                // zero is one zero byte
        {"0000", "020100"},     {"7f", "02017f"}, {"80", "02020080"},  // top bit set: a zero byte in front
        {"000080", "02020080"},                                        // leading zeros dropped first
        {"0102", "02020102"},
    };
    for (const auto& c : cases) {
        SecureBytes out;
        const Bytes v = fromHex(c.value);
        // DER integers are signed, so a bare 80 would read as -128. The zero byte keeps the value
        // positive, and 7f does without it.
        ASSERT_EQ(der::appendInteger(out, v.data(), v.size()), 0);
        EXPECT_EQ(toHex(plain(out)), c.encoding) << c.value;
    }
}

TEST(Der, LengthAndTagForms) {
    const struct {
        std::uint32_t tag;
        std::size_t length;
        std::string header;
    } cases[] = {
        {4, 127, "047f"},       {4, 128, "048180"}, {4, 255, "0481ff"},   {4, 256, "04820100"},
        {4, 32760, "04827ff8"}, {31, 0, "1f1f00"},  {200, 1, "1f814801"},
    };
    // Tags up to 30 fit into the first byte. From 31 on its low five bits are all ones and the
    // number follows in groups of 7 bits: 200 = 1 * 128 + 72 gives 81 48. Lengths work in a
    // similar way: 256 no longer fits after 0x81 and becomes 82 01 00.
    for (const auto& c : cases) {
        SecureBytes out;
        const Bytes content(c.length, 0x11);
        ASSERT_EQ(der::appendElement(out, 0, c.tag, content.data(), content.size()), 0);
        EXPECT_EQ(toHex(plain(out)).substr(0, c.header.size()), c.header);
        der::Element e;
        const std::uint8_t* next;
        ASSERT_EQ(der::readElement(out.data(), out.data() + out.size(), e, next), 0);
        EXPECT_EQ(e.tagNumber, c.tag);
        EXPECT_EQ(e.length, c.length);
        // The reader must stop exactly behind the content, since the next element is read from
        // there.
        EXPECT_EQ(next, out.data() + out.size());
    }
    // Nothing may grow past 32767 bytes.
    SecureBytes big;
    const Bytes content(32768, 0);
    EXPECT_EQ(der::appendElement(big, 0, 4, content.data(), content.size()), tk::kOver32K);
    der::PublicKeyIntegers huge{secure(Bytes(32760, 0x5a)), secure({3})};
    // The modulus fits as an element of its own, with 4 + 32760 = 32764 bytes. The exponent's 3
    // bytes bring the inner content to 32767, and the header of that SEQUENCE then takes it past
    // the limit.
    EXPECT_EQ(der::encodePublicKey(huge, big), tk::kOver32K);
}

TEST(Der, PublicKeyReaderLeniencies) {
    const std::string bitString = tlv("03", "00" + kSmallRsaKey);
    const std::string rsaAlgorithm = seq(kRsaOid + "0500");
    // 15 bytes of algorithm and 13 of BIT STRING make 28 (0x1c). The rows that write the outer
    // length by hand depend on this number.
    const std::string body = rsaAlgorithm + bitString;
    // kWrongKeyInfo is for input that is well formed but names another algorithm; broken structure
    // gives kInputData. In the row with the 0x81 and 0x82 forms the outer length is 29, because
    // the longer inner header adds a byte. The row that claims 0x40 bytes has only 28. The count
    // of unused bits may be 0 to 7, hence the two rows at that border.
    const struct {
        const char* what;
        std::string der;
        int code;
    } cases[] = {
        {"rsaEncryption with NULL", seq(body), 0},
        {"X.500 RSA without parameters", seq(seq("060455080101") + bitString), 0},
        {"X.500 RSA with odd parameters",
         seq(seq("060455080101"
                 "0400") +
             bitString),
         0},
        {"another identifier",
         seq(seq("06022a03"
                 "0403010203") +
             bitString),
         tk::kWrongKeyInfo},
        {"md5 identifier",
         seq(seq("06082a864886f70d0205"
                 "0500") +
             bitString),
         tk::kWrongKeyInfo},
        {"indefinite outer length", "3080" + body + "0000", 0},
        {"indefinite length without its end", "3080" + body, tk::kInputData},
        {"0x81 and 0x82 length forms",
         "308200" + toHex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(body.size() / 2 + 1)}) +
             "30810d" + kRsaOid + "0500" + bitString,
         0},
        {"0x83 length form",
         "30830000" + toHex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(body.size() / 2)}) + body,
         tk::kInputData},
        {"indefinite primitive", seq(rsaAlgorithm + "038000" + kSmallRsaKey + "0000"), tk::kInputData},
        {"length past the end", "3040" + body, tk::kInputData},
        {"unused bits 7", seq(rsaAlgorithm + tlv("03", "07" + kSmallRsaKey)), 0},
        {"unused bits 8", seq(rsaAlgorithm + tlv("03", "08" + kSmallRsaKey)), tk::kInputData},
        {"byte after the key", seq(body) + "00", tk::kInputData},
        {"extra element", seq(body + "0500"), tk::kInputData},
        {"missing exponent", seq(rsaAlgorithm + tlv("03", "00" + seq("020101"))), tk::kInputData},
        {"empty", "", tk::kInputData},
    };
    for (const auto& c : cases) {
        der::PublicKeyIntegers key;
        const int rc = readPublic(c.der, key);
        EXPECT_EQ(rc, c.code) << c.what;
        // The integers are compared only after a success. However the key was wrapped, the same
        // values must come out, with the zero byte in front of c501 removed.
        if (rc == 0) {
            EXPECT_EQ(toHex(plain(key.modulus)), "c501") << c.what;
            EXPECT_EQ(toHex(plain(key.exponent)), "03") << c.what;
        }
    }
}

TEST(Der, PrivateKeyRoundTripAndRefusals) {
    der::PrivateKeyIntegers key;
    SecureBytes* parts[] = {&key.modulus, &key.publicExponent, &key.privateExponent, &key.prime1,
                            &key.prime2,  &key.exponent1,      &key.exponent2,       &key.coefficient};
    std::uint32_t salt = 10;
    // A different seed for each part, so that two parts mixed up by the coder would not compare
    // equal.
    for (SecureBytes* p : parts) *p = secure(patternBytes(9, salt++));
    key.prime1[0] = 0x80;  // needs the leading zero
    key.prime2[0] = 0x01;
    SecureBytes encoded;
    ASSERT_EQ(der::encodePrivateKey(key, encoded), 0);
    der::PrivateKeyIntegers back;
    ASSERT_EQ(der::decodePrivateKey(encoded.data(), encoded.size(), back), 0);
    EXPECT_EQ(back.prime1, key.prime1);
    // The coefficient is the last of the eight integers, so it comes back right only if the reader
    // stepped correctly over those before it.
    EXPECT_EQ(back.coefficient, key.coefficient);

    // Version 1 outside, version 1 inside, another algorithm. The key is
    // short, so every header here has a one-byte length.
    ASSERT_LT(encoded[1], 0x80);
    Bytes outerVersion = plain(encoded);
    // Two header bytes come first, so the outer version is at 2 to 4. The checks of this kind
    // prove that an offset hits the intended field before the byte is changed.
    ASSERT_EQ(toHex(Bytes(outerVersion.begin() + 2, outerVersion.begin() + 5)), "020100");
    outerVersion[4] = 1;
    EXPECT_EQ(der::decodePrivateKey(outerVersion.data(), outerVersion.size(), back), tk::kInputData);
    Bytes wrongOid = plain(encoded);
    // The algorithm starts at 5 and its identifier at 7, so the nine identifier bytes are at 9 to
    // 17, and 17 is the last number of the identifier.
    ASSERT_EQ(wrongOid[17], 0x01);
    wrongOid[17] = 0x05;  // 1.2.840.113549.1.1.5
    EXPECT_EQ(der::decodePrivateKey(wrongOid.data(), wrongOid.size(), back), tk::kWrongKeyInfo);
    Bytes innerVersion = plain(encoded);
    // After the NULL at 18 and 19 come the OCTET STRING header at 20 and the header of the inner
    // SEQUENCE at 22, which puts the inner version at 24 to 26.
    ASSERT_EQ(toHex(Bytes(innerVersion.begin() + 24, innerVersion.begin() + 27)), "020100");
    innerVersion[26] = 1;
    EXPECT_EQ(der::decodePrivateKey(innerVersion.data(), innerVersion.size(), back), tk::kInputData);
    // A public key is not a private key.
    der::PublicKeyIntegers pub{key.modulus, key.publicExponent};
    SecureBytes publicDer;
    ASSERT_EQ(der::encodePublicKey(pub, publicDer), 0);
    // In a public key the algorithm SEQUENCE stands where the private key has its version INTEGER,
    // so the structure itself is wrong and the code is kInputData, not kWrongKeyInfo.
    EXPECT_EQ(der::decodePrivateKey(publicDer.data(), publicDer.size(), back), tk::kInputData);
}

TEST(Der, Md5DigestInfoIsStrict) {
    const Bytes digest = fromHex("900150983cd24fb0d6963f7d28e17f72");
    std::uint8_t info[der::kMd5DigestInfoSize];
    der::encodeMd5DigestInfo(digest.data(), info);
    // The algorithm takes 2 + 12 = 14 bytes and the digest 2 + 16 = 18, together 32 (0x20); with
    // the outer header the whole is 34 bytes.
    EXPECT_EQ(toHex(info, sizeof info), "3020300c06082a864886f70d020505000410" + toHex(digest));

    const std::string md5Oid = "06082a864886f70d0205";
    const std::string octets = "0410" + toHex(digest);
    // Two kinds of refusal: kSignature when the structure reads well but the algorithm, the digest
    // or its length differs, and kInputData when the structure is not the one expected. The rows
    // therefore keep their lengths consistent unless the length is the point: the row without
    // parameters has 2 + 10 + 18 = 30 (0x1e) bytes inside. The truncated row keeps 30 of the 34
    // bytes.
    const struct {
        const char* what;
        std::string der;
        int code;
    } cases[] = {
        {"as written", toHex(info, sizeof info), 0},
        {"another digest",
         "3020300c" + md5Oid +
             "0500"
             "0410" +
             std::string(32, '0'),
         tk::kSignature},
        {"short digest",
         "301f300c" + md5Oid +
             "0500"
             "040f" +
             toHex(digest).substr(2),
         tk::kSignature},
        {"sha-1 identifier",
         "30213009"
         "06052b0e03021a"
         "0500"
         "0414" +
             toHex(digest) + "00000000",
         tk::kSignature},
        {"no parameters", "301e300a" + md5Oid + octets, tk::kInputData},
        {"parameters not NULL", "3021300d" + md5Oid + "040100" + octets, tk::kInputData},
        {"byte after it", toHex(info, sizeof info) + "00", tk::kInputData},
        {"element after the digest", "3022300c" + md5Oid + "0500" + octets + "0500", tk::kInputData},
        {"truncated", toHex(info, sizeof info).substr(0, 60), tk::kInputData},
        // BER's other length forms read as the same DigestInfo, but are not it.
        {"long-form outer length", "308120" + toHex(info, sizeof info).substr(4), tk::kInputData},
        {"long-form digest length",
         "3021" + toHex(info, sizeof info).substr(4, 28) + "048110" + toHex(digest), tk::kInputData},
        {"indefinite outer length", "3080" + toHex(info, sizeof info).substr(4) + "0000", tk::kInputData},
    };
    for (const auto& c : cases) {
        const Bytes b = fromHex(c.der);
        // The digest passed in is the same in all rows; only the encoded DigestInfo changes.
        EXPECT_EQ(der::checkMd5DigestInfo(b.data(), b.size(), digest.data()), c.code) << c.what;
    }
}
