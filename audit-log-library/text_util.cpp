/*
 * Pure functions on string views that keep no state; the OEM and ANSI conversions return their
 * input unchanged.
 */
#include "audit-log-library/text_util.h"

#include <cctype>

namespace osv::trelmark {

std::string cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // text is longer than maxBytes here, so text[n] is readable. Cutting "aé" (3 bytes) to 2 finds
    // a continuation byte at 2 and backs off to "a".
    std::size_t n = maxBytes;
    // Back off over continuation bytes so that no character is cut in two.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::string oemToAnsi(std::string_view text) { return std::string(text); }
std::string ansiToOem(std::string_view text) { return std::string(text); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace osv::trelmark
