/*
 * Matches names against wildcard patterns by case-folding both into sequences of 32-bit units and
 * running a glob match over those. matchFileName handles the trailing ".*" and "." forms by trying
 * the pattern without its ending.
 */
#include "platform/win/find_pattern.h"

#include <vector>

#include "platform/win/text.h"

namespace osv::win {

namespace {

// Characters after case folding; bytes that are not valid UTF-8 become values
// above the code point range so that they never equal a character.
constexpr char32_t kInvalidBase = 0x110000;

std::vector<char32_t> foldedUnits(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Unit u = utf8UnitAt(text, pos);
        // An invalid byte stays distinct from other invalid bytes, so it still matches the same
        // byte in a pattern.
        out.push_back(u.valid ? upperChar(u.value) : kInvalidBase + u.value);
        pos += u.length;
    }
    return out;
}

// Plain glob matching with one backtracking point per '*'.
bool globMatch(const std::vector<char32_t>& p, const std::vector<char32_t>& n) {
    std::size_t pi = 0, ni = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            starP = pi++;
            starN = ni;
        } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the last '*' takes one more character and matching resumes behind it.
            // For "*ab" on "aab", 'b' fails against the second 'a', so the star takes the first
            // 'a' and "ab" matches the rest.
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

}  // namespace

bool hasWildcards(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

bool matchFileName(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    const std::vector<char32_t> n = foldedUnits(name);
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        if (globMatch(foldedUnits(pattern), n)) return true;
        std::string_view front = pattern.substr(0, pattern.size() - 2);
        // "setup.*" fails on "setup", then its front "setup" matches. For ".*" the front is empty,
        // so just names starting with a dot match.
        return !front.empty() && globMatch(foldedUnits(front), n);
    }
    if (pattern.back() == '.') {
        // "*." refuses "a.txt" here and compares "readme" with "*".
        if (name.find('.') != std::string_view::npos) return false;
        std::string_view front = pattern;
        while (!front.empty() && front.back() == '.') front.remove_suffix(1);
        return !front.empty() && globMatch(foldedUnits(front), n);
    }
    return globMatch(foldedUnits(pattern), n);
}

}  // namespace osv::win
