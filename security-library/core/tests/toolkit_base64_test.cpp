// Base64 coder: published vectors, OpenSSL's encoder as reference, pieces,
// white space, and the decoder's errors and room checks.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

// Encoding and decoding both start from this object; decode() makes no init call of its own, so
// the one CryptoEncodeInit has to serve both directions.
tk::AlgorithmObject newCoder() {
    tk::AlgorithmObject coder;
    EXPECT_EQ(coder.create(InfoBase64), 0);
    EXPECT_EQ(CryptoEncodeInit(coder.get()), 0);
    return coder;
}

// Encodes in the given pieces; returns the text.
std::string encode(const Bytes& data, std::size_t piece = 0) {
    auto coder = newCoder();
    std::string text;
    std::uint8_t out[256];
    unsigned int len;
    // A piece of 0 means all at once: one more than the size makes the loop run a single time,
    // while a step of 0 would never advance.
    if (piece == 0) piece = data.size() + 1;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const auto n = static_cast<unsigned>(std::min(piece, data.size() - at));
        EXPECT_EQ(CryptoEncodeUpdate(coder.get(), out, &len, sizeof out, data.data() + at, n), 0);
        // len is the output of this call alone, not a running total, so each result is appended
        // before the next call reuses out.
        text.append(reinterpret_cast<char*>(out), len);
    }
    // The final call writes the last one or two bytes that did not fill a group of three, with
    // their padding. Without it the text would lose its end.
    EXPECT_EQ(CryptoEncodeFinal(coder.get(), out, &len, sizeof out), 0);
    text.append(reinterpret_cast<char*>(out), len);
    return text;
}

// Decodes in the given pieces; returns the first error (0 when none).
int decode(const std::string& text, Bytes& data, std::size_t piece = 0) {
    auto coder = newCoder();
    data.clear();
    std::uint8_t out[256];
    unsigned int len;
    if (piece == 0) piece = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const auto n = static_cast<unsigned>(std::min(piece, text.size() - at));
        const int rc = CryptoDecodeUpdate(coder.get(), out, &len, sizeof out,
                                          reinterpret_cast<const std::uint8_t*>(text.data()) + at, n);
        // An error ends the run without the final call, and data keeps what the earlier pieces
        // gave.
        if (rc) return rc;
        data.insert(data.end(), out, out + len);
    }
    const int rc = CryptoDecodeFinal(coder.get(), out, &len, sizeof out);
    if (rc) return rc;
    data.insert(data.end(), out, out + len);
    return 0;
}

std::string opensslBase64(const Bytes& data) {
    // Four characters for each started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock writes at the end. For 7 bytes that is 4 * 3 + 1 = 13; the call returns 12,
    // and the resize drops the zero.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

TEST(Base64, PublishedVectorsBothWays) {
    for (const auto& row : vectorFile("base64_rfc4648.txt", 2)) {
        const Bytes data = bytesOf(row.at(0));
        EXPECT_EQ(encode(data), row.at(1));
        Bytes back;
        // Decodes the published text and not the encoder's output, so matching mistakes in both
        // directions cannot cancel out.
        EXPECT_EQ(decode(row[1], back), 0);
        EXPECT_EQ(back, data);
    }
}

TEST(Base64, MatchesOpenSslAndSplitsChangeNothing) {
    for (std::size_t n = 0; n < 70; ++n) {
        const Bytes data = patternBytes(n, static_cast<std::uint32_t>(n));
        const std::string expected = opensslBase64(data);
        // Pieces of 1, 2 and 5 cut through the groups of three bytes and four symbols, so the
        // coder must carry a part group from call to call. A piece of 64 splits the data only from
        // 65 bytes on, but the text already from 49 bytes on, where it is 68 symbols long.
        for (std::size_t piece : {0, 1, 2, 3, 5, 64}) {
            ASSERT_EQ(encode(data, piece), expected) << n << " in pieces of " << piece;
            Bytes back;
            ASSERT_EQ(decode(expected, back, piece), 0);
            ASSERT_EQ(back, data);
        }
    }
}

TEST(Base64, DecoderSkipsWhiteSpace) {
    Bytes plain, spaced;
    ASSERT_EQ(decode("Zm9vYmFy", plain), 0);
    // The white space stands before the text, between two groups, inside a group and at the end.
    ASSERT_EQ(decode(" Zm9v\r\nYm\tFy \n", spaced), 0);
    EXPECT_EQ(spaced, plain);
}

TEST(Base64, DecoderErrors) {
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"Zm9v!", tk::kInputData},     // outside the alphabet
        {"Zm9-", tk::kInputData},      // the URL-safe alphabet is not ours
        {"Zm9", tk::kInputLength},     // last group of 3 symbols
        {"Z", tk::kInputLength},       // last group of 1 symbol
        {"Zg==Zm9v", tk::kInputData},  // a padded group followed by another
        {"Zg===", tk::kInputData},     // a fifth symbol after a padded group
        {"Zm=v", tk::kInputData},      // a symbol after "=" inside the group
        {"Z===", tk::kInputData},      // "=" in the second place
        {"====", tk::kInputData},      // "=" in the first place
        {"Zg==", 0},
        {"Zm8=", 0},
    };
    for (const auto& c : cases) {
        Bytes data;
        EXPECT_EQ(decode(c.text, data), c.code) << c.text;
        // Symbol by symbol, the place within the group and any padding seen must survive between
        // calls, and the same code must come out. An incomplete group such as "Zm9" shows up only
        // in the final call, since an update cannot know whether more symbols follow.
        EXPECT_EQ(decode(c.text, data, 1), c.code) << c.text << " symbol by symbol";
    }
}

TEST(Base64, ShortRoomIsRefusedAndNothingIsConsumed) {
    auto coder = newCoder();
    const Bytes data = bytesOf("abcdefg");
    std::uint8_t out[16];
    unsigned int len = 0;
    // 7 bytes: 8 characters from the update, 1 byte held.
    EXPECT_EQ(CryptoEncodeUpdate(coder.get(), out, &len, 7, data.data(), 7), tk::kOutputLength);
    // Passes the same 7 bytes again. Had the refused call kept some of them, the text checked
    // below would come out longer or different.
    EXPECT_EQ(CryptoEncodeUpdate(coder.get(), out, &len, 8, data.data(), 7), 0);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(CryptoEncodeFinal(coder.get(), out + 8, &len, 3), tk::kOutputLength);
    // The held byte "g" becomes "Zw==", so the final call needs room for 4 characters although
    // only one byte is left.
    EXPECT_EQ(CryptoEncodeFinal(coder.get(), out + 8, &len, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), "YWJjZGVmZw==");

    // Decoding "YWJjZGVm" + "Zw==": the first group waits for the next symbol.
    const std::string text = "YWJjZGVmZw==";
    const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(CryptoDecodeUpdate(coder.get(), out, &len, 5, t, 12), tk::kOutputLength);
    // Of the 12 symbols the first 8 give 6 bytes. The padded group stays inside until the final
    // call, which is why room for 6 is enough here and the last byte needs room for 1 more.
    EXPECT_EQ(CryptoDecodeUpdate(coder.get(), out, &len, 6, t, 12), 0);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(CryptoDecodeFinal(coder.get(), out + 6, &len, 0), tk::kOutputLength);
    EXPECT_EQ(CryptoDecodeFinal(coder.get(), out + 6, &len, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "abcdefg");
}
