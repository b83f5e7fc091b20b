#include "platform/win/text.h"

#include <locale.h>
#include <wctype.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

using namespace osv::win;

TEST(Text, UpperCasesBySimpleUnicodeMapping) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"admin 42", "ADMIN 42"},
        {"\xC3\xA9lise", "\xC3\x89LISE"},  // élise
        {"stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},                                                     // ß has no one-character upper case
        {"\xC4\xB1i", "II"},                                       // dotless i shrinks to one byte
        {"\xC5\xBF", "S"},                                         // long s
        {"\xC9\x90", "\xE2\xB1\xAF"},                              // U+0250 grows to three bytes
        {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},                  // both sigmas
        {"\xD0\xB6\xD1\x83\xD0\xBA", "\xD0\x96\xD0\xA3\xD0\x9A"},  // Cyrillic
        {"\xC7\x86", "\xC7\x84"},                                  // dz digraph
        {"\xE1\xBE\x80", "\xE1\xBE\x88"},                          // U+1F80 maps to U+1F88, one character
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                  // Deseret, outside the BMP
    };
    for (const Case& c : cases) EXPECT_EQ(toUpper(c.in), c.out) << c.in;
}

TEST(Text, UpperCasingPassesInvalidBytesThrough) {
    const char* cases[] = {
        ("a\xFF"
         "b"),               // never valid
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "x\xE2\x82",         // cut sequence at the end
        "\x80z",             // stray continuation byte
    };
    for (const char* c : cases) {
        std::string expected(c);
        for (char& ch : expected)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        EXPECT_EQ(toUpper(c), expected);
    }
}

TEST(Text, CompareIgnoresCaseWithTheSameFolding) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"Admin", "ADMIN", 0}, {"\xC3\xA9lise", "\xC3\x89LISE", 0},
        {"\xC4\xB1", "i", 0},  // both fold to I
        {"a", "B", -1},        {"ab", "abc", -1},
        {"", "", 0},           {"_", "a", 1},  // ordering follows the upper-case form: 'A' < '_'
        {"z", "\xC3\xA9", -1},                 // by code point
        {"a\xFF", "A\xFF", 0}, {"a\xFF", "a\xFE", 1},
    };
    for (const Case& c : cases) {
        int r = compareNoCase(c.a, c.b);
        int back = compareNoCase(c.b, c.a);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.sign == 0);
        EXPECT_EQ(compareNoCase(c.a, c.b), toUpper(c.a).compare(toUpper(c.b)) < 0   ? -1
                                           : toUpper(c.a).compare(toUpper(c.b)) > 0 ? 1
                                                                                    : 0);
    }
}

TEST(Text, AnsiAndOemConversionsAreIdentity) {
    std::string s = "C:/Daten/\xC3\xA4rger \xFF";
    EXPECT_EQ(ansiToOem(s), s);
    EXPECT_EQ(oemToAnsi(s), s);
    EXPECT_EQ(kAnsiCodePage, kOemCodePage);
}

TEST(Text, CopyToFieldPadsWithZerosAndNeverSplitsACharacter) {
    struct Case {
        const char* text;
        std::size_t textLen;
        FieldEnd end;
        bool whole;
        std::string stored;  // field contents without the padding
    };
    const Case cases[] = {
        {"abcd", 4, FieldEnd::Terminated, true, "abcd"},
        {"abcde", 5, FieldEnd::Terminated, false, "abcd"},
        {"abcde", 5, FieldEnd::Unterminated, true, "abcde"},
        {"abc\xC3\xA9", 5, FieldEnd::Terminated, false, "abc"},  // é would be cut in half
        {"ab\xE2\x82\xAC", 5, FieldEnd::Unterminated, true, "ab\xE2\x82\xAC"},
        {"a\xE2\x82\xAC"
         "b",
         5, FieldEnd::Terminated, false, "a\xE2\x82\xAC"},
        {"abc\xFF\xFF", 5, FieldEnd::Terminated, false, "abc\xFF"},  // invalid bytes count one each
        {"ab\0cd", 5, FieldEnd::Terminated, false, "ab"},
        {"", 0, FieldEnd::Terminated, true, ""},
    };
    for (const Case& c : cases) {
        std::array<char, 5> field;
        field.fill('#');
        std::string_view text(c.text, c.textLen);
        EXPECT_EQ(copyToField(field, text, c.end), c.whole) << c.text;
        EXPECT_EQ(fitsField(text, field.size(), c.end), c.whole) << c.text;
        std::string expected = c.stored;
        expected.resize(field.size(), '\0');
        EXPECT_EQ(std::string(field.data(), field.size()), expected) << c.text;
    }
    // A 261-byte path field takes 260 bytes of text and keeps its terminator.
    std::array<std::uint8_t, 261> path{};
    EXPECT_TRUE(copyToField(path, std::string(260, 'p')));
    EXPECT_FALSE(copyToField(path, std::string(261, 'p')));
    EXPECT_EQ(path[259], 'p');
    EXPECT_EQ(path[260], 0);
}

TEST(Text, ReadFieldStopsAtTheFirstZeroOrTheFieldEnd) {
    const char terminated[6] = {'a', 'b', 0, 'x', 0, 0};
    const char full[4] = {'a', 'b', 'c', 'd'};
    const std::uint8_t bytes[3] = {0xC3, 0xA9, 0};
    EXPECT_EQ(readField(std::span<const char>(terminated)), "ab");
    EXPECT_EQ(readField(std::span<const char>(full)), "abcd");
    EXPECT_EQ(readField(std::span<const std::uint8_t>(bytes)), "\xC3\xA9");
}

TEST(Text, PrefixLengthKeepsWholeCharacters) {
    std::string euro = "a\xE2\x82\xAC";
    EXPECT_EQ(utf8PrefixLength(euro, 10), 4u);
    EXPECT_EQ(utf8PrefixLength(euro, 3), 1u);
    EXPECT_EQ(utf8PrefixLength(euro, 0), 0u);
    EXPECT_EQ(utf8PrefixLength("ab\xE2\x82", 3), 3u);  // a cut sequence is bytes of their own
}

TEST(Text, LowerCasesBySimpleUnicodeMapping) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"ADMIN 42", "admin 42"},
        {"\xC3\x89LISE", "\xC3\xA9lise"},                          // ÉLISE
        {"\xC4\xB0", "i"},                                         // capital I with dot shrinks to one byte
        {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
        {"\xC8\xBA", "\xE2\xB1\xA5"},                              // U+023A grows to three bytes
        {"\xCE\xA3\xCF\x82", "\xCF\x83\xCF\x82"},                  // sigma; final sigma stays
        {"\xD0\x96\xD0\xA3\xD0\x9A", "\xD0\xB6\xD1\x83\xD0\xBA"},  // Cyrillic
        {"\xC7\x85", "\xC7\x86"},                                  // title-case dz digraph
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, outside the BMP
        {"A\xFF"
         "B\xC0\xAF",
         "a\xFF"
         "b\xC0\xAF"},  // invalid bytes pass through
    };
    for (const Case& c : cases) EXPECT_EQ(toLower(c.in), c.out) << c.in;
}

// The mapping and the classes agree with the C library's wide-character
// functions under C.UTF-8 for every scalar value.
TEST(Text, CaseMappingAndClassesFollowTheCLibrary) {
    const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    ASSERT_NE(loc, locale_t(nullptr));
    int mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 10; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const wint_t w = static_cast<wint_t>(cp);
        const bool ok =
            lowerChar(cp) == static_cast<char32_t>(towlower_l(w, loc)) &&
            upperChar(cp) == static_cast<char32_t>(towupper_l(w, loc)) &&
            isLetter(cp) == (iswalpha_l(w, loc) != 0) && isUpperCase(cp) == (iswupper_l(w, loc) != 0) &&
            isLowerCase(cp) == (iswlower_l(w, loc) != 0) && isDigit(cp) == (iswdigit_l(w, loc) != 0);
        if (!ok) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << std::uint32_t(cp);
        }
    }
    freelocale(loc);
    // A few that matter to the password rules.
    EXPECT_TRUE(isLetter(U'\u00E9') && isLowerCase(U'\u00E9') && !isUpperCase(U'\u00E9'));
    EXPECT_TRUE(isLetter(U'\u4E2D') && !isUpperCase(U'\u4E2D') && !isLowerCase(U'\u4E2D'));  // no case
    EXPECT_FALSE(isDigit(U'\u0663'));  // Arabic-Indic three is no digit of the rules
    EXPECT_FALSE(isLetter('!') || isLetter('5') || isLetter(' '));
}
