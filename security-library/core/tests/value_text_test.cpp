/*
 * Exercises the text value classes through Set, Get, GetLength and CopyTo. The limit tests run
 * each text through a setter that returns the refusing class's number, or nothing when the text
 * was stored. User names get tests of their own because they are upper-cased first, which can
 * change their length in bytes. The last tests cover copying into fixed-width fields and the
 * default texts, one of which can be replaced by a registry value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/value_classes.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

// Stores `text` over a good earlier value; a refused text must leave that value.
template <class C>
std::function<std::optional<std::int16_t>(const std::string&)> textSetter() {
    // Builds a fresh object for each call. "EARLIER" is upper case and short, so every class
    // tested here, CKVXUSERNAME included, stores it unchanged.
    return [](const std::string& text) -> std::optional<std::int16_t> {
        C object;
        object.Set("EARLIER");
        auto reason = refusal([&] { object.Set(text); });
        if (reason) {
            EXPECT_EQ(object.Get(), "EARLIER");
        } else {
            // Holds only for texts whose stored form has as many bytes as the given one; for user
            // names the callers therefore pass plain capitals.
            EXPECT_EQ(object.GetLength(), text.size());
        }
        return reason;
    };
}

// The fill constructor of std::string repeats a single char, so characters of two or three bytes
// need this loop.
std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

}  // namespace

TEST(ValueText, LimitsCountBytesAndIncludeTheLimit) {
    struct Case {
        const char* what;
        std::function<std::optional<std::int16_t>(const std::string&)> trySet;
        std::string text;
        std::optional<std::int16_t> reason;
    };
    // An empty optional stands for "stored"; a number is the class number given as the reason for
    // refusal.
    const std::optional<std::int16_t> ok;
    const Case cases[] = {
        {"user name 100", textSetter<CKVXUSERNAME>(), std::string(100, 'A'), ok},
        {"user name 101", textSetter<CKVXUSERNAME>(), std::string(101, 'A'), 5},
        {"user name empty", textSetter<CKVXUSERNAME>(), "", ok},
        {"description 100", textSetter<CKVXUSERDESC>(), std::string(100, 'd'), ok},
        {"description 101", textSetter<CKVXUSERDESC>(), std::string(101, 'd'), 68},
        // 50 two-byte characters are 100 bytes, 51 are 102.
        {"description 100 bytes", textSetter<CKVXUSERDESC>(), repeat("\xc3\xa9", 50), ok},
        {"description 102 bytes", textSetter<CKVXUSERDESC>(), repeat("\xc3\xa9", 51), 68},
        {"label text 32", textSetter<CKVXLABELTEXT>(), std::string(32, 'L'), ok},
        {"label text 33", textSetter<CKVXLABELTEXT>(), std::string(33, 'L'), 55},
        {"file name 260", textSetter<CKVXFILENAME>(), std::string(260, 'f'), ok},
        {"file name 261", textSetter<CKVXFILENAME>(), std::string(261, 'f'), 83},
        {"console path, no limit", textSetter<CKVXCONSOLEPATH>(), std::string(5000, 'p'), ok},
        {"label info, no limit", textSetter<CKVXLABELINFO>(), std::string(5000, 'i'), ok},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trySet(c.text), c.reason) << c.what;
}

TEST(ValueText, UserNameIsStoredInUpperCaseAndComparedExactly) {
    struct Case {
        const char* given;
        const char* stored;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x9fe"
    // would be read as one escape, while "\x9f" "e" gives the byte and then the letter.
    const Case cases[] = {
        {"ab", "AB"},
        {"Jean-Luc 7", "JEAN-LUC 7"},
        {"stra\xc3\x9f"
         "e \xc3\xa9t\xc3\xa9",
         "STRA\xc3\x9f"
         "E \xc3\x89T\xc3\x89"},                   // "ß" has no single upper case
        {"\xcf\x83\xcf\x82", "\xce\xa3\xce\xa3"},  // both sigmas
        {"\xc4\xb1", "I"},                         // dotless i
        {"\xff\xfe"
         "ab\xc3",
         "\xff\xfe"
         "AB\xc3"},  // not UTF-8: bytes kept
    };
    for (const auto& c : cases) {
        CKVXUSERNAME name;
        name.Set(c.given);
        EXPECT_EQ(name.Get(), c.stored) << c.given;
    }
    CKVXUSERNAME name;
    name.Set(std::string("ab"));
    // The comparison is made with the stored form and does not fold its argument, so even the text
    // that was given, "ab", no longer matches.
    EXPECT_TRUE(name == "AB");
    EXPECT_FALSE(name == "ab");
    EXPECT_FALSE(name == "AB ");
    // A null pointer counts as empty text and replaces the "AB" stored before.
    name.Set(static_cast<const char*>(nullptr));
    EXPECT_TRUE(name.IsEmpty());
}

TEST(ValueText, UserNameLimitAppliesToTheUpperCasedBytes) {
    // U+0250 takes two bytes, its upper case U+2C6F three; U+2C65 takes three
    // bytes, its upper case U+023A two. The stored form is what must fit.
    const std::string grows = "\xc9\x90", shrinks = "\xe2\xb1\xa5";
    struct Case {
        std::string given;
        std::optional<std::int16_t> reason;
        std::size_t storedBytes;
    };
    // 33 times U+0250 is 66 bytes as given and 99 as stored, which fits; 34 times is 68 and 102,
    // which is refused although the input is below 100. The other way round, 50 times U+2C65 is
    // 150 bytes as given but exactly 100 as stored. Refused rows expect 0 bytes because the name
    // was new and stays empty.
    const Case cases[] = {
        {repeat(grows, 33), std::nullopt, 99},    {repeat(grows, 34), 5, 0},   {repeat(grows, 50), 5, 0},
        {repeat(shrinks, 50), std::nullopt, 100}, {repeat(shrinks, 51), 5, 0},
    };
    for (const auto& c : cases) {
        CKVXUSERNAME name;
        // Check must give the same verdict as Set without an object, so it has to measure the
        // upper-cased form too.
        EXPECT_EQ(refusal([&] { CKVXUSERNAME::Check(c.given); }), c.reason) << c.given.size();
        EXPECT_EQ(refusal([&] { name.Set(c.given); }), c.reason) << c.given.size();
        EXPECT_EQ(name.GetLength(), c.storedBytes) << c.given.size();
    }
}

TEST(ValueText, CopyIntoFixedFieldZeroFillsAndLeavesNoTerminatorWhenFull) {
    struct Case {
        const char* what;
        std::function<void(char*)> copy;
        std::size_t width;
        std::string expected;  // the field's bytes up to the width, zero-padded
    };
    CKVXUSERNAME fullName;
    fullName.Set(std::string(100, 'n'));
    CKVXUSERNAME shortName;
    shortName.Set("bo");
    CKVXUSERDESC description;
    description.Set(std::string(100, 'd'));
    CKVXLABELTEXT labelText;
    CKVXCONSOLEPATH path;
    // The two-byte character would fill bytes 254 and 255, but the field ends at byte 254. Half a
    // character must not be written, so the expected field has a zero there instead.
    path.Set(std::string(254, 'p') + "\xc3\xa9");  // 256 bytes, the last character cut
    CKVXFILENAME file;
    file.Set(std::string(260, 'f'));
    // A text as long as its field fills it with no closing zero, so readers must go by the width.
    // The label text was never set and holds its 15-byte default, followed by 17 zeros to make 32.
    const Case cases[] = {
        {"full name", [&](char* f) { fullName.CopyTo(f); }, 100, std::string(100, 'N')},
        {"short name", [&](char* f) { shortName.CopyTo(f); }, 100, "BO" + std::string(98, '\0')},
        {"description", [&](char* f) { description.CopyTo(f); }, 100, std::string(100, 'd')},
        {"label text", [&](char* f) { labelText.CopyTo(f); }, 32, "Quenlark RKVAQN" + std::string(17, '\0')},
        {"console path", [&](char* f) { path.CopyTo(f); }, 255, std::string(254, 'p') + '\0'},
        {"file name, narrower field", [&](char* f) { file.CopyTo(f, 256); }, 256, std::string(256, 'f')},
    };
    for (const auto& c : cases) {
        // The field is filled with a nonzero byte, so padding that was not written shows up, and 8
        // bytes more are added to catch a write past the width.
        std::vector<char> field(c.width + 8, '\x5a');
        c.copy(field.data());
        EXPECT_EQ(std::string(field.data(), c.width), c.expected) << c.what;
        EXPECT_EQ(std::string(field.data() + c.width, 8), std::string(8, '\x5a'))
            << c.what << ": wrote past field";
    }
}

TEST(ValueText, LabelTextsStartFromTheLibraryTexts) {
    osv::testing::TempRoot root;
    EXPECT_EQ(CKVXLABELTEXT().Get(), "Quenlark RKVAQN");
    // With no "LabelInfo" setting stored, the library's default text applies.
    EXPECT_EQ(CKVXLABELINFO().Get(), "Use Ostrival Explorer Extensions to decrypt this file.");
    EXPECT_TRUE(CKVXUSERNAME().IsEmpty());
    EXPECT_TRUE(CKVXUSERDESC().IsEmpty());
    EXPECT_TRUE(CKVXFILENAME().IsEmpty());
    EXPECT_TRUE(CKVXCONSOLEPATH().IsEmpty());
}

TEST(ValueText, LabelInfoDefaultComesFromTheRegistry) {
    osv::testing::TempRoot root;
    auto key =
        osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\KVX\\");
    key.writeString("LabelInfo", "Ask the help desk to open this file.");
    // The setting is read when an object is constructed: each new CKVXLABELINFO in this test sees
    // the value stored just before it.
    EXPECT_EQ(CKVXLABELINFO().Get(), "Ask the help desk to open this file.");
    // A value too long for the library's 300-byte buffer cannot be read.
    key.writeString("LabelInfo", std::string(300, 'x'));
    // The 300 characters leave no room for the closing zero in 300 bytes; the result is the
    // default text, not a shortened value.
    EXPECT_EQ(CKVXLABELINFO().Get(), "Use Ostrival Explorer Extensions to decrypt this file.");
}
