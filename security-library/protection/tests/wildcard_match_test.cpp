// The wildcard matcher: one table of patterns, texts and results, and the
// patterns made of '*', '?' and literals alone checked against POSIX fnmatch.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security-library/protection/korvid.h"
#include "security-library/protection/wildcard_match.h"

namespace {

using osv::kvx::matchWildcard;

struct MatchCase {
    const char* pattern;
    const char* text;
    int result;
};

std::ostream& operator<<(std::ostream& out, const MatchCase& c) {
    return out << '"' << c.pattern << "\" against \"" << c.text << '"';
}

class WildcardTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardTable, GivesTheResult) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(KORVID_MatchWildcard(c.pattern, c.text), c.result);
}

// Rows of the never lists' own use (after upper-casing), then each result.
const MatchCase kCases[] = {
    {"*.DOC", "LETTER.DOC", 1},
    {"[A-C]*", "BOOK", 1},
    {"[!A-C]*", "BOOK", 4},
    {"[A-", "A", 6},
    {"~*.*", "~ENC1234.BAK", 1},
    {"EX*.DAT", "EXPLORER.DAT", 1},
    {"EX*.DAT", "INDEX.DAT", 5},
    {"__BOOT*.*", "__BOOTLK.SYS", 1},
    {"EXE", "EXE", 1},
    {"*", "", 1},
    {"", "", 1},
    // 1: whole text matched.
    {"?", "A", 1},
    {"A?C", "ABC", 1},
    {"*", "ANYTHING", 1},
    {"A*", "A", 1},
    {"A**", "A", 1},
    {"**", "", 1},
    {"*?", "X", 1},
    {"*A*B*C", "XXAYYBZZC", 1},
    {"*A", "AAA", 1},
    {"[ABC]", "B", 1},
    {"[C-A]", "B", 1},
    {"[^A-C]", "D", 1},
    {"[\\]]", "]", 1},
    {"[\\-]", "-", 1},
    {"[A\\-Z]", "-", 1},
    {"\\*", "*", 1},
    {"\\?X", "?X", 1},
    {"*\\*", "AB*", 1},
    {"[A-C][0-9]*", "B7.TXT", 1},
    {"*[0-9]", "FILE9", 1},
    {"?", "\xC3\x89", 1},                    // one letter of two bytes
    {"[\xC3\x80-\xC3\x9E]", "\xC3\x89", 1},  // a range of code points
    {"?", "\xFF", 1},                        // a stray byte is a character of its own
    // 2: the pattern ended before the text.
    {"ABC", "ABCD", 2},
    {"", "A", 2},
    {"?", "AB", 2},
    {"[A-Z]", "AB", 2},
    // 3: the text ended before the pattern.
    {"ABC", "AB", 3},
    {"A*?", "A", 3},
    {"*?", "", 3},
    {"A*B", "A", 3},
    {"*X", "ABC", 3},
    {"*[X]", "ABC", 3},
    {"A[", "A", 3},
    {"??", "\xC3\x89", 3},
    // 4: a set did not match.
    {"[ABC]", "D", 4},
    {"[!ABC]", "A", 4},
    {"[^A-C]", "C", 4},
    {"X[0-9]", "XA", 4},
    // 5: a literal did not match.
    {"ABC", "ABD", 5},
    {"\\*", "A", 5},
    {"abc", "ABC", 5},
    {"*.DOC", "LETTER.TXT", 3},  // after a star the search runs to the end of the text
    {"A*B", "XAB", 5},
    // 6: a malformed pattern.
    {"[]", "A", 6},
    {"[!]", "A", 6},
    {"[ABC", "D", 6},
    {"[A-]", "A", 6},
    {"[A-\\", "A", 6},
    {"[\\", "A", 6},
    {"\\", "A", 6},
    {"A\\", "AB", 6},
    {"*\\", "A", 6},
    {"*[", "A", 6},
    {"[A]B[C-", "ABC", 6},
};

INSTANTIATE_TEST_SUITE_P(Rows, WildcardTable, ::testing::ValuesIn(kCases));

TEST(Wildcard, NullArgumentsAreMalformed) {
    EXPECT_EQ(KORVID_MatchWildcard(nullptr, "A"), 6);
    EXPECT_EQ(KORVID_MatchWildcard("A", nullptr), 6);
}

// Every string over the alphabet up to the given length.
std::vector<std::string> allStrings(const std::string& alphabet, std::size_t maxLength) {
    std::vector<std::string> out{""};
    std::size_t from = 0;
    for (std::size_t length = 1; length <= maxLength; ++length) {
        const std::size_t to = out.size();
        for (std::size_t k = from; k < to; ++k)
            for (char c : alphabet) out.push_back(out[k] + c);
        from = to;
    }
    return out;
}

// With '*', '?' and literals alone the matcher means what the shell means:
// every pattern up to 5 characters against every text up to 6.
TEST(Wildcard, AgreesWithFnmatchOnStarsQuestionMarksAndLiterals) {
    const std::vector<std::string> patterns = allStrings("*?ab", 5);
    const std::vector<std::string> texts = allStrings("ab.", 6);
    std::size_t checked = 0;
    for (const std::string& p : patterns) {
        for (const std::string& t : texts) {
            const bool shell = ::fnmatch(p.c_str(), t.c_str(), 0) == 0;
            const bool ours = matchWildcard(p, t) == osv::kvx::kMatchValid;
            ASSERT_EQ(ours, shell) << '"' << p << "\" against \"" << t << '"';
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000000u);
}

// A text that keeps almost matching does not make the search blow up.
TEST(Wildcard, ManyStarsOverALongTextEndQuickly) {
    const std::string pattern = "*A*A*A*A*A*A*A*A*A*A*A*A*B";
    const std::string text(260, 'A');
    EXPECT_EQ(matchWildcard(pattern, text), osv::kvx::kMatchAbort);
    const std::string mixed = "*A?*A?*A?*A?*A?*A?*A?*A?C";
    EXPECT_NE(matchWildcard(mixed, std::string(250, 'A') + "B"), osv::kvx::kMatchValid);
}

}  // namespace
