// MD5 over the hash record and as the toolkit digest: RFC 1321 vectors,
// OpenSSL as the reference on longer inputs, split updates and room checks.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "security-library/core/toolkit/md5.h"
#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

// Hashes the same messages through the MD5 record functions and the toolkit's digest object, and
// checks both against stored vectors or OpenSSL. The two helpers take a list of piece lengths,
// send one update per piece and then the rest in a last update, so an empty list means a single
// update. The later tests work on a record directly, to see what the final clears and what a
// refused final leaves intact.
Bytes recordDigest(const Bytes& message, const std::vector<std::size_t>& pieces = {}) {
    tdKVXHASH record{};
    Bytes digest(16);
    // Output pointer and room are set before MD5Init but used by MD5Final, so the init must leave
    // them alone.
    record.digest = digest.data();
    record.digestRoom = 16;
    MD5Init(&record);
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        record.data = message.data() + at;
        // The record's length field is 16 bits wide, so a piece, or the rest after the pieces,
        // must stay below 65536 bytes.
        record.dataLength = static_cast<std::uint16_t>(piece);
        MD5Update(&record);
        at += piece;
    }
    record.data = message.data() + at;
    // The pieces must not add up to more than the message, or this subtraction wraps. A rest of 0
    // is fine and makes an empty update.
    record.dataLength = static_cast<std::uint16_t>(message.size() - at);
    MD5Update(&record);
    EXPECT_EQ(MD5Final(&record), 0);
    return digest;
}

Bytes toolkitDigest(const Bytes& message, const std::vector<std::size_t>& pieces = {}) {
    tk::AlgorithmObject md5;
    EXPECT_EQ(md5.create(InfoMD5), 0);
    EXPECT_EQ(CryptoDigestInit(md5.get(), CryptoChooser), 0);
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        EXPECT_EQ(CryptoDigestUpdate(md5.get(), message.data() + at, static_cast<unsigned>(piece)), 0);
        at += piece;
    }
    EXPECT_EQ(CryptoDigestUpdate(md5.get(), message.data() + at, static_cast<unsigned>(message.size() - at)),
              0);
    Bytes digest(16);
    unsigned int len = 0;
    EXPECT_EQ(CryptoDigestFinal(md5.get(), digest.data(), &len, 16), 0);
    EXPECT_EQ(len, 16u);
    return digest;
}

Bytes opensslMd5(const Bytes& message) {
    Bytes digest(16);
    unsigned int len = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &len, EVP_md5(), nullptr);
    return digest;
}

}  // namespace

TEST(Md5, Rfc1321SuiteThroughRecordAndToolkit) {
    // Column 0 is the expected digest in hex, column 1 the message as plain text.
    for (const auto& row : vectorFile("md5_rfc1321.txt", 2)) {
        const Bytes message = bytesOf(row.at(1));
        EXPECT_EQ(toHex(recordDigest(message)), row[0]) << row[1];
        EXPECT_EQ(toHex(toolkitDigest(message)), row[0]) << row[1];
    }
}

TEST(Md5, SplitUpdatesEqualOneUpdateAndOpenSsl) {
    const Bytes message = patternBytes(1000, 7);
    const Bytes expected = opensslMd5(message);
    // MD5 works on 64-byte blocks and pads with one byte plus an 8-byte length. 55 bytes just fit
    // (55 + 1 + 8 = 64) and 56 need another block; 119 is the same edge one block later.
    const std::vector<std::vector<std::size_t>> splits = {
        {}, {1}, {63}, {64}, {65}, {1, 63, 64, 65}, {55, 1}, {56}, {119, 1, 1, 200}};
    for (const auto& split : splits) {
        EXPECT_EQ(recordDigest(message, split), expected);
        EXPECT_EQ(toolkitDigest(message, split), expected);
    }
    // Every length around the padding boundaries.
    for (std::size_t n = 0; n < 200; ++n) {
        // Lengths up to 199 cross that edge three times, after 55, 119 and 183 bytes.
        const Bytes m(message.begin(), message.begin() + n);
        ASSERT_EQ(recordDigest(m), opensslMd5(m)) << n;
    }
}

TEST(Md5, FinalClearsTheRecordAndLeavesNoPointerBehind) {
    tdKVXHASH record{};
    std::uint8_t digest[16];
    const Bytes abc = bytesOf("abc");
    record.digest = digest;
    record.digestRoom = 16;
    MD5Init(&record);
    record.data = abc.data();
    record.dataLength = 3;
    MD5Update(&record);
    ASSERT_EQ(MD5Final(&record), 0);
    EXPECT_EQ(toHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.dataLength, 0);
    // The OR is 0 only when all four words are 0.
    EXPECT_EQ(record.state[0] | record.state[1] | record.state[2] | record.state[3], 0u);
    EXPECT_EQ(record.count[0] | record.count[1], 0u);
    for (std::uint8_t b : record.buffer) EXPECT_EQ(b, 0);

    // A null data pointer with length 0 digests nothing.
    MD5Init(&record);
    // digest and digestRoom are not set again, so they have to survive both the first final and
    // the new init.
    record.data = nullptr;
    record.dataLength = 0;
    MD5Update(&record);
    ASSERT_EQ(MD5Final(&record), 0);
    EXPECT_EQ(toHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, ShortRoomIsRefusedWithoutWriting) {
    tdKVXHASH record{};
    std::uint8_t digest[16];
    // The 0xEE fill makes any byte written by the refused final show up.
    std::memset(digest, 0xEE, sizeof digest);
    record.digest = digest;
    record.digestRoom = 15;
    MD5Init(&record);
    EXPECT_EQ(MD5Final(&record), tk::kOutputLength);
    for (std::uint8_t b : digest) EXPECT_EQ(b, 0xEE);
    record.digestRoom = 16;
    EXPECT_EQ(MD5Final(&record), 0);  // the context was kept for a retry
    EXPECT_EQ(toHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");

    tk::AlgorithmObject md5;
    ASSERT_EQ(md5.create(InfoMD5), 0);
    ASSERT_EQ(CryptoDigestInit(md5.get(), CryptoChooser), 0);
    unsigned int len = 99;
    std::memset(digest, 0xEE, sizeof digest);
    EXPECT_EQ(CryptoDigestFinal(md5.get(), digest, &len, 15), tk::kOutputLength);
    // A refused final still sets len, here from 99 to 0, so a caller cannot take the old value for
    // output.
    EXPECT_EQ(len, 0u);
    for (std::uint8_t b : digest) EXPECT_EQ(b, 0xEE);
}
