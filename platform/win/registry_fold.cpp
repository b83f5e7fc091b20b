/*
 * Upper-cases UTF-8 text so that names differing only in case become the same bytes. foldCase
 * drives the work: decode reads one character, upper maps it and encode writes it back, while
 * bytes that decode rejects are copied unchanged.
 */
#include "platform/win/registry_fold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace osv::win::detail {
namespace {

// The C.UTF-8 locale carries the Unicode case tables independently of the
// user's own locale, so folding never depends on LANG. Created once and kept
// for the life of the process.
locale_t utf8Locale() {
    // A failed newlocale is remembered as well, so folding stays ASCII-only for the whole process
    // instead of changing midway.
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t upper(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    locale_t loc = utf8Locale();
    if (!loc) return c;  // no Unicode tables: ASCII folding only
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), loc));
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
std::size_t decode(std::string_view text, std::size_t i, char32_t& out) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t b0 = byte(i);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end is invalid.
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A4 starts as 3 and becomes 0xE4.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point for each length. It rejects overlong forms such as C0 AF, which would
    // otherwise decode to '/' (0x2F).
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Expects a valid code point and does not check it; 0xC4 becomes C3 84.
void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string foldCase(std::string_view text) {
    std::string out;
    // Only an estimate, since mapping can change the length: the two-byte dotless i becomes a
    // one-byte "I".
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t len = decode(text, i, cp);
        if (len == 0) {
            // Skips just one byte, so a valid character after a bad byte is still folded: FF 61
            // gives FF 41.
            out += text[i++];
            continue;
        }
        encode(upper(cp), out);
        i += len;
    }
    return out;
}

}  // namespace osv::win::detail
