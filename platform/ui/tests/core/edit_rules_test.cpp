/*
 * Checks the verdict on a text edit from the text before and after it: accepted, refused or
 * shortened. The table covers a character filter and a byte limit, separately and together, along
 * with the resulting text and cursor. Separate tests cover characters that share a leading byte
 * and the flag for exceeding the limit.
 */
#include "platform/ui/edit_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace osv::ui;

namespace {

TEST(EditRules, JudgesEachChangeAsAReplacedStretch) {
    // A limit of 0 means no limit, and an empty filter, as in the next rules, lets every character
    // through.
    EditRules ascii{0, isAsciiCharacter};
    EditRules limited{5, {}};
    EditRules both{5, isAsciiCharacter};
    struct Case {
        const char* name;
        const EditRules* rules;
        std::string before, after;
        EditDecision::Kind kind;
        std::string result;
        // A byte offset: after "abc" and one two-byte character the cursor is 5, not 4.
        std::size_t cursor;
        // Set when the filter refuses; a refusal for length leaves it 0, which tells the two
        // apart.
        char32_t refused;
    };
    // Only the inserted stretch is cut. For "abc" to "a1234bc" with limit 5, the kept "a" and "bc"
    // use 3 bytes, leaving room for "12", and the cursor stands after it at 3. A deletion inserts
    // nothing, so it passes even when 7 bytes remain.
    const Case cases[] = {
        {"typed ascii", &ascii, "abc", "abxc", EditDecision::Accepted, "abxc", 3, 0},
        {"typed accented", &ascii, "abc",
         "ab\xc3\xa9"
         "c",
         EditDecision::Refused, "abc", 2, U'\u00e9'},
        {"paste with one accented is refused whole", &ascii, "ab",
         "ab12\xc3\xa9"
         "34",
         EditDecision::Refused, "ab", 2, U'\u00e9'},
        {"paste replacing a selection", &ascii, "hello", "hXYZo", EditDecision::Accepted, "hXYZo", 4, 0},
        {"deleting always passes", &both,
         "\xc3\xa9"
         "abcdefg",
         "abcdefg", EditDecision::Accepted, "abcdefg", 0, 0},
        {"typed up to the limit", &limited, "abcd", "abcde", EditDecision::Accepted, "abcde", 5, 0},
        {"typed past the limit", &limited, "abcde", "abcdef", EditDecision::Refused, "abcde", 5, 0},
        {"paste cut to the limit", &limited, "ab", "ab1234", EditDecision::Shortened, "ab123", 5, 0},
        {"paste into the middle cut", &limited, "abc", "a1234bc", EditDecision::Shortened, "a12bc", 3, 0},
        {"paste over a selection fits", &limited, "abcde", "a12e", EditDecision::Accepted, "a12e", 3, 0},
        {"limit counts bytes, cut between characters", &limited, "abc", "abc\xc3\xa9\xc3\xa9",
         EditDecision::Shortened, "abc\xc3\xa9", 5, 0},
        {"a two-byte character does not fit one byte", &limited, "abcd", "abcd\xc3\xa9",
         EditDecision::Refused, "abcd", 4, 0},
        {"filter before limit", &both, "abcde", "abcde\xc3\xa9", EditDecision::Refused, "abcde", 5,
         U'\u00e9'},
        {"same character typed again", &ascii, "aa", "aaa", EditDecision::Accepted, "aaa", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditDecision d = judgeEdit(*c.rules, c.before, c.after);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.text, c.result);
        EXPECT_EQ(d.cursor, c.cursor);
        EXPECT_EQ(d.refusedCharacter, c.refused);
    }
}

TEST(EditRules, TheChangedStretchNeverSplitsACharacter) {
    // "é" (C3 A9) replaced by "ê" (C3 AA): the common start must not take C3.
    EditRules ascii{0, isAsciiCharacter};
    EditDecision d = judgeEdit(ascii, "x\xc3\xa9", "x\xc3\xaa");
    EXPECT_EQ(d.kind, EditDecision::Refused);
    // Getting the full code point back shows that both bytes were judged together; the lone byte
    // AA would not decode to it.
    EXPECT_EQ(d.refusedCharacter, U'\u00ea');
}

TEST(EditRules, OverLimitIsFlaggedForTheBeep) {
    EditRules limited{3, {}};
    // The limit is inclusive: 4 bytes exceed 3, while exactly 3 raise no flag.
    EXPECT_TRUE(judgeEdit(limited, "abc", "abcd").overLimit);
    EXPECT_FALSE(judgeEdit(limited, "ab", "abc").overLimit);
}

}  // namespace
