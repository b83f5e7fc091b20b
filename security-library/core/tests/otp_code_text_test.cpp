#include "security-library/core/otp_code_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "security-library/core/status.h"

namespace osv::kvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string encode(const Bytes& bytes) {
    std::string text(otpTextSize(bytes.size()), '\x7f');
    encodeOtpText(bytes, text);
    EXPECT_EQ(text.back(), '\0') << "the text fills its room exactly";
    text.pop_back();
    return text;
}

// The code of a decode that fails, or 0 with the bytes.
struct Decoded {
    int code = 0;
    Bytes bytes;
};

Decoded decode(std::string_view text, std::size_t room = 64) {
    Bytes out(room, 0xEE);
    try {
        out.resize(decodeOtpText(text, out));
        return {0, out};
    } catch (const CKVXException& e) {
        return {e.code, {}};
    }
}

TEST(OtpCodeText, KnownTexts) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x61, 0x62, 0x63}, "C5H6 6000 ;3"},
        {{0x00}, "00;1"},
        {{0xFF}, "ZW;1"},
        {{0xFF, 0xFF}, "ZZZG 0;2"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZ ZZR0 ;4"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZ ZZZZ "},
        // Each symbol's bits in turn: 00001 00010 ... across byte borders.
        {{0x08, 0x86, 0x42, 0x98, 0xE8}, "1234 5678 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text);
        const Decoded d = decode(c.text);
        EXPECT_EQ(d.code, 0) << c.text;
        EXPECT_EQ(d.bytes, c.bytes) << c.text;
    }
}

TEST(OtpCodeText, TextSizesMatchTheEncoding) {
    // 20 bytes (a challenge with a 16-byte area): 8 groups of four, no ";".
    const std::string twenty = encode(Bytes(20, 0x5A));
    EXPECT_EQ(twenty.size(), 40u);
    EXPECT_EQ(twenty.find(';'), std::string::npos);
    // The rooms the library states for its callers.
    EXPECT_EQ(otpTextSize(268), 543u);
    EXPECT_EQ(otpTextSize(40), 81u);
}

TEST(OtpCodeText, RoundTripsEveryShortLength) {
    std::mt19937 random(7);
    for (std::size_t length = 0; length <= 25; ++length) {
        Bytes bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string text = encode(bytes);
        EXPECT_EQ(decode(text, length).bytes, bytes) << length;
        // Blanks anywhere between symbols, or none at all (";d" stays whole).
        std::string spread;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ';') {
                spread += text.substr(i);
                break;
            }
            if (text[i] != ' ') spread += std::string("  ") + text[i];
        }
        spread += "   ";
        std::string packed;
        for (char c : text)
            if (c != ' ') packed += c;
        EXPECT_EQ(decode(packed, length).bytes, bytes) << packed;
        EXPECT_EQ(decode(spread, length).bytes, bytes) << spread;
    }
}

TEST(OtpCodeText, DecodeRefusals) {
    struct Case {
        std::string text;
        int code;
        std::size_t room;
    };
    const Case cases[] = {
        {"c5h6 6000 ;3", kNotFound, 64},  // lower case
        {"C5H6 600I ;3", kNotFound, 64},  // I, L, O, V are not symbols
        {"C5H6 600L ;3", kNotFound, 64},   {"C5H6 600O ;3", kNotFound, 64},
        {"C5H6 600V ;3", kNotFound, 64},   {"C5H6-6000", kNotFound, 64},       // other characters
        {"C5H6\t6000", kNotFound, 64},     {";3", kNotFound, 64},              // no group begun
        {"C5H6 6000 ;0", kNotFound, 64},                                       // d outside 1..4
        {"C5H6 6000 ;5", kNotFound, 64},   {"C5H6 6000 ;", kNotFound, 64},     // no digit
        {"C5H6 6000 ;A", kNotFound, 64},   {"C5H6 6000 ;3 0", kNotFound, 64},  // more after the end mark
        {"C5H6 6000 ;3;3", kNotFound, 64}, {"C5H6 6000 ;3", kBadArea, 2},      // 3 bytes into room for 2
        {"ZZZZ ZZZZ ZZ", kBadArea, 9},                                         // 10 bytes into room for 9
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.text, c.room).code, c.code) << c.text;
}

TEST(OtpCodeText, DecodeEdges) {
    // Without its end mark the partial group counts whole.
    EXPECT_EQ(decode("C5H6 6000 ").bytes, (Bytes{0x61, 0x62, 0x63, 0, 0}));
    // The exact room is enough, and a zero ends the text.
    EXPECT_EQ(decode("C5H6 6000 ;3", 3).bytes, (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(decode(std::string_view("C5H6 6000 ;3\0ZZ", 15), 3).bytes, (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(decode("   ").bytes, Bytes{});
}

TEST(OtpCodeText, EncodeRefusesASmallRoom) {
    std::string text(otpTextSize(3) - 1, 'x');
    try {
        encodeOtpText(Bytes{1, 2, 3}, text);
        FAIL() << "encoded into too small a room";
    } catch (const CKVXException& e) {
        EXPECT_EQ(e.code, kBadArea);
    }
    EXPECT_EQ(text, std::string(otpTextSize(3) - 1, 'x'));
}

// Random texts of symbols, blanks and end marks decoded into rooms of every
// size: under AddressSanitizer a write past the room shows as a fault.
TEST(OtpCodeText, RandomTextsStayInsideTheRoom) {
    std::mt19937 random(11);
    const std::string pieces = std::string(kOtpAlphabet) + "   ;;1234";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, ' ');
        for (char& c : text) c = pieces[random() % pieces.size()];
        const std::size_t room = random() % 26;
        std::vector<std::uint8_t> out(room);
        try {
            EXPECT_LE(decodeOtpText(text, out), room);
        } catch (const CKVXException& e) {
            EXPECT_TRUE(e.code == kNotFound || e.code == kBadArea) << text;
        }
    }
}

}  // namespace
}  // namespace osv::kvx
