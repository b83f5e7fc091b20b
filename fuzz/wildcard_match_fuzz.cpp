// The wildcard matcher on patterns and names from outside (never-list
// entries, paths).
//
// Input: the pattern, a zero byte, the text (no zero: the text is empty).
//
// What must hold: a result from 1 to 6; with '*', '?' and plain ASCII
// characters alone the matcher agrees with POSIX fnmatch; a pattern of
// literals matches exactly its own text; every character of a text escaped
// with '\' matches that text.
#include <fnmatch.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "security-library/protection/wildcard_match.h"

using namespace osv::kvx;

namespace {

bool plainAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c == 0 || c > 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2000) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    const std::string pattern = input.substr(0, zero);
    const std::string text = zero == std::string::npos ? std::string() : input.substr(zero + 1);
    if (text.find('\0') != std::string::npos) return 0;

    const WildcardResult result = matchWildcard(pattern, text);
    OSV_FUZZ_CHECK(result >= kMatchValid && result <= kMatchPattern);

    if (plainAscii(pattern) && plainAscii(text) && pattern.find_first_of("[\\") == std::string::npos) {
        const bool shell = ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
        OSV_FUZZ_CHECK((result == kMatchValid) == shell);
    }
    if (pattern.find_first_of("*?[\\") == std::string::npos)
        OSV_FUZZ_CHECK((result == kMatchValid) == (pattern == text));

    std::string escaped;
    for (char c : text) {
        escaped.push_back('\\');
        escaped.push_back(c);
    }
    // An escaped byte of a longer character stands for itself only when the
    // text is plain ASCII; a character the text has as a whole must be
    // escaped whole, which this form does not do.
    if (plainAscii(text)) OSV_FUZZ_CHECK(matchWildcard(escaped, text) == kMatchValid);
    return 0;
}
