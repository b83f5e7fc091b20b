// The password classes: the zero-filled password buffer and the rules a new
// password must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>

#include "security-library/core/value_classes.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

std::array<char, 256> field(const std::string& text) {
    std::array<char, 256> f{};
    std::copy(text.begin(), text.end(), f.begin());
    return f;
}

bool restIsZero(const CKVXPASSWORD& password) {
    const auto& b = password.Buffer();
    return std::all_of(b.begin() + static_cast<long>(password.GetLength()), b.end(),
                       [](std::uint8_t v) { return v == 0; });
}

}  // namespace

TEST(Password, TakesTheFieldUpToItsZeroAndKeepsTheRestZero) {
    CKVXPASSWORD password;
    EXPECT_TRUE(password.IsEmpty());
    // Bytes after the terminator in the caller's field are not the password
    // and must not reach the digest.
    auto f = field("secret");
    f[10] = 'X';
    password.SetFromField(f.data());
    EXPECT_EQ(password.Get(), "secret");
    EXPECT_TRUE(restIsZero(password));

    // 255 bytes and the terminator fill the field exactly.
    const std::string longest(255, 'p');
    password.SetFromField(field(longest).data());
    EXPECT_EQ(password.GetLength(), 255u);

    password.Set("short");
    EXPECT_EQ(password.Get(), "short");
    EXPECT_TRUE(restIsZero(password));
}

TEST(Password, RefusesAFieldWithoutATerminatorAndTextsOver255Bytes) {
    CKVXPASSWORD password;
    password.Set("earlier");
    std::array<char, 256> full;
    full.fill('a');
    EXPECT_EQ(refusal([&] { password.SetFromField(full.data()); }), 78);
    // Nothing half-taken is left behind.
    EXPECT_TRUE(password.IsEmpty());

    password.Set("earlier");
    EXPECT_EQ(refusal([&] { password.Set(std::string(256, 'b')); }), 78);
    EXPECT_EQ(password.Get(), "earlier");
}

TEST(Password, FoldingToLowerCaseMayGrowAndIsRefusedPastTheField) {
    CKVXPASSWORD password;
    password.Set("MiXeD \xC3\x89t\xC3\xA9");  // "MiXeD Été"
    password.FoldToLower();
    EXPECT_EQ(password.Get(), "mixed \xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(restIsZero(password));

    // U+023A (two bytes) lower-cases to U+2C65 (three): 127 of them are 254
    // bytes, folded 381.
    std::string grows;
    for (int i = 0; i < 127; ++i) grows += "\xC8\xBA";
    password.Set(grows);
    EXPECT_EQ(refusal([&] { password.FoldToLower(); }), 78);
    EXPECT_EQ(password.Get(), grows);

    // Shrinking is always fine: the Kelvin sign becomes "k".
    password.Set("\xE2\x84\xAA");
    password.FoldToLower();
    EXPECT_EQ(password.Get(), "k");
    EXPECT_TRUE(restIsZero(password));
}

TEST(Password, HighBytesAreThoseAbove0x7F) {
    CKVXPASSWORD password;
    password.Set("plain~");
    EXPECT_FALSE(password.HasHighBytes());
    password.Set("caf\xC3\xA9");
    EXPECT_TRUE(password.HasHighBytes());
}

TEST(NewPassword, RulesAsATable) {
    struct Case {
        const char* password;
        std::uint16_t minLength;
        bool letters;
        bool mixed;
        bool caseSensitive;
        bool accepted;
        const char* stored;  // the text afterwards
    };
    const Case cases[] = {
        // Minimum length: exactly the minimum passes, one less does not.
        {"abcdef", 6, false, false, true, true, "abcdef"},
        {"abcde", 6, false, false, true, false, "abcde"},
        {"", 0, false, false, true, true, ""},
        // The minimum counts characters: four accented letters are eight
        // bytes but four characters.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, false, false, true, false, nullptr},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, false, false, true, true, nullptr},
        // Letters and digits: letters only and digits only are refused;
        // any non-letter counts, punctuation as much as a digit.
        {"letters", 0, true, false, true, false, nullptr},
        {"1234567", 0, true, false, true, false, nullptr},
        {"letter5", 0, true, false, true, true, nullptr},
        {"letter!", 0, true, false, true, true, nullptr},
        {"\xC3\xA9t\xC3\xA9 ", 0, true, false, true, true, nullptr},         // a blank is a non-letter
        {"\xE4\xB8\xAD\xE6\x96\x87", 0, true, false, true, false, nullptr},  // letters without case
        // Mixed case.
        {"lower", 0, false, true, true, false, nullptr},
        {"UPPER", 0, false, true, true, false, nullptr},
        {"Mixed", 0, false, true, true, true, nullptr},
        {"\xC3\x89t\xC3\xA9", 0, false, true, true, true, nullptr},  // "Été"
        {"1234", 0, false, true, true, false, nullptr},
        // Not case-sensitive: folded in the caller's buffer before the checks,
        // so mixed case then refuses everything.
        {"Mixed", 0, false, true, false, false, "mixed"},
        {"MiXeD1", 0, true, false, false, true, "mixed1"},
        {"\xC3\x89T\xC3\x89", 0, false, false, false, true, "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        CKVXPASSWORD password;
        password.Set(c.password);
        const PasswordRules rules{c.minLength, c.letters, c.mixed, c.caseSensitive};
        const std::optional<std::int16_t> r = refusal([&] { CKVXNEWPASSWORD::Check(password, rules); });
        EXPECT_EQ(!r.has_value(), c.accepted);
        if (r) {
            EXPECT_EQ(*r, 78);
        }
        EXPECT_EQ(password.Get(), c.stored ? c.stored : c.password);
    }
}

TEST(NewPassword, AFoldThatOverflowsIsARuleFailure) {
    std::string grows;
    for (int i = 0; i < 127; ++i) grows += "\xC8\xBA";
    CKVXPASSWORD password;
    password.Set(grows);
    EXPECT_EQ(refusal([&] { CKVXNEWPASSWORD::Check(password, PasswordRules{0, false, false, false}); }), 78);
}

// Passwords and digests leave nothing behind in the memory they held.
TEST(Password, PasswordAndDigestAreWipedWhenTheyGo) {
    alignas(CKVXPASSWORD) std::uint8_t passwordMemory[sizeof(CKVXPASSWORD)];
    auto* password = new (passwordMemory) CKVXPASSWORD;
    password->Set("Geheim-99");
    password->FoldToLower();
    password->~CKVXPASSWORD();
    EXPECT_TRUE(std::all_of(std::begin(passwordMemory), std::end(passwordMemory),
                            [](std::uint8_t b) { return b == 0; }));

    alignas(CKVXPASSHASH) std::uint8_t digestMemory[sizeof(CKVXPASSHASH)];
    auto* digest = new (digestMemory) CKVXPASSHASH;
    (*digest)->fill(0xD7);
    digest->~CKVXPASSHASH();
    EXPECT_TRUE(
        std::all_of(std::begin(digestMemory), std::end(digestMemory), [](std::uint8_t b) { return b == 0; }));
}
