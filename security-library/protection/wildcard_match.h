#pragma once
// The wildcard matcher of the never-encrypt list (and of anyone else who asks
// through KORVID_MatchWildcard): case-sensitive, so callers upper-case both
// sides first when case must not count.
//
//   ?        any one character
//   *        any run of characters, the empty run included
//   [...]    one character of the set; "[!...]" or "[^...]" one not in it;
//            "a-z" inside is a range (its ends in either order), "\x" a
//            literal x
//   \x       outside a set: a literal x
//
// Text is UTF-8: a character is one well-formed UTF-8 sequence, and a byte
// that starts none counts as a character of its own, so '?' never splits a
// letter and set ranges run over code points.
#include <string_view>

namespace osv::kvx {

// What the matcher found; only kMatchValid is a match.
enum WildcardResult : int {
    kMatchValid = 1,    // the whole text matches
    kMatchEnd = 2,      // the pattern ended before the text
    kMatchAbort = 3,    // the text ended before the pattern
    kMatchRange = 4,    // a set did not match
    kMatchLiteral = 5,  // a literal character did not match
    kMatchPattern = 6,  // the pattern is malformed: an empty set, an unterminated set or range, a final '\'
};

WildcardResult matchWildcard(std::string_view pattern, std::string_view text);

}  // namespace osv::kvx
