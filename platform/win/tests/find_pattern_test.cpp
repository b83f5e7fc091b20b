/*
 * Runs matchFileName over a table of patterns and names, then checks which strings hasWildcards
 * reports as patterns. The table fixes the Windows rules that differ from a plain glob.
 */
#include "platform/win/find_pattern.h"

#include <gtest/gtest.h>

using osv::win::hasWildcards;
using osv::win::matchFileName;

TEST(FindPattern, MatchesWindowsWildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A final ".*" may match nothing, so "setup.*" takes "setup" but not "setupx", and a final "."
    // asks for a name without an extension. A "?" needs exactly one character, counted in UTF-8:
    // C3 A9 is one. The byte FF is not valid UTF-8 and still has to match itself. Its literal is
    // split because "\xFFb" would be read as one longer hex escape.
    const Case cases[] = {
        {"*.*", "letter.doc", true},
        {"*.*", "README", true},  // also names without a dot
        {"*.*", ".profile", true},
        {"*", "a.b.c", true},
        {"*.doc", "LETTER.DOC", true},  // case ignored
        {"*.doc", "letter.docx", false},
        {"*.doc", "doc", false},
        {"~*.bak", "~ENC1a2b.BAK", true},
        {"~*.bak", "x~ENC.bak", false},
        {"?.txt", "a.txt", true},
        {"?.txt", ".txt", false},
        {"?.txt", "ab.txt", false},
        {"?.txt", "\xC3\xA9.txt", true},  // one character, two bytes
        {"setup.*", "setup", true},
        {"setup.*", "SETUP.EXE", true},
        {"setup.*", "setupx", false},
        {"*.", "README", true},
        {"*.", "letter.doc", false},
        {"abc.", "ABC", true},
        {"report.doc", "Report.Doc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"\xC3\xA9*", "\xC3\x89T\xC3\x89.txt", true},  // é and É fold together
        {"", "a", false},
        {"*", "", true},
        {"a\xFF*",
         "A\xFF"
         "b",
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchFileName(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(FindPattern, KnowsWildcards) {
    EXPECT_TRUE(hasWildcards("*.doc"));
    EXPECT_TRUE(hasWildcards("a?"));
    EXPECT_FALSE(hasWildcards("plain.txt"));
}
