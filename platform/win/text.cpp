/*
 * Decodes, case-maps and compares UTF-8 text and copies it into fixed-size fields. The loops over
 * text rest on utf8UnitAt, which hands out one well-formed character or one invalid byte at a
 * time, so they advance on any input and can keep invalid bytes as they are. ASCII is mapped and
 * classified by plain arithmetic; other characters go through the table of one shared locale, and
 * those calls throw if it is not installed. Field copies cut only between units and zero the rest.
 */
#include "platform/win/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace osv::win {

namespace {

// Continuation bytes have the bit form 10xxxxxx, that is 0x80 to 0xBF.
bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Expects a code point up to 0x10FFFF and room for 4 bytes, and returns the number written. U+00E9
// takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
std::size_t encodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The locale whose character table gives the simple Unicode case mapping.
// "C.UTF-8" is part of every glibc installation we support; without it
// upper-casing would silently differ between machines, so its absence is an
// error rather than a reason to fall back to ASCII.
locale_t caseLocale() {
    // Looked up once, at the first call, and kept until the process ends. A failed lookup is
    // remembered as null too, so each later call throws without trying again.
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(nullptr))) return l;
        }
        return locale_t(nullptr);
    }();
    if (!loc) throw std::runtime_error("the C.UTF-8 locale is not installed; text cannot be upper-cased");
    return loc;
}

// Yields the bytes of the upper-cased form of a text one by one, so that
// comparisons need no copy of either side.
class UpperBytes {
  public:
    // Keeps only a view, so the text must outlive this object.
    explicit UpperBytes(std::string_view text) : text_(text) {}

    // The next byte (0..255), or -1 at the end.
    int next() {
        // The buffer holds one mapped character; the next unit is decoded only when its bytes have
        // all been handed out.
        if (bufPos_ == bufLen_) {
            if (pos_ >= text_.size()) return -1;
            Utf8Unit u = utf8UnitAt(text_, pos_);
            pos_ += u.length;
            bufPos_ = 0;
            if (!u.valid) {
                // For an invalid unit the value is the byte itself, which takes part in the
                // comparison unchanged.
                buf_[0] = static_cast<char>(u.value);
                bufLen_ = 1;
            } else {
                bufLen_ = encodeUtf8(upperChar(u.value), buf_);
            }
        }
        // Without the cast a byte from 0x80 up could turn negative where char is signed, and 0xFF
        // would look like the end mark -1.
        return static_cast<unsigned char>(buf_[bufPos_++]);
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    char buf_[4] = {};
    std::size_t bufLen_ = 0;
    std::size_t bufPos_ = 0;
};

// A Unicode scalar value: what a well-formed UTF-8 sequence can carry.
bool isScalar(char32_t cp) {
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

std::string_view upToZero(std::string_view text) {
    std::size_t z = text.find('\0');
    return z == std::string_view::npos ? text : text.substr(0, z);
}

// Copies what fits and returns whether that was everything. "Größe" has 7 bytes; a terminated
// field of 6 has room for 5, the ß would end at byte 6, so "Grö" (4 bytes) is copied, 2 zeros
// follow and the result is false.
bool copyBytes(char* field, std::size_t size, std::string_view text, FieldEnd end) {
    std::string_view t = upToZero(text);
    std::size_t n = utf8PrefixLength(t, fieldRoom(size, end));
    // An empty view or field may have a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (n) std::memcpy(field, t.data(), n);
    if (size > n) std::memset(field + n, 0, size - n);
    // Compared with the full text, not with t, so a text holding a zero byte reports false even if
    // the part before it fitted.
    return n == text.size();
}

}  // namespace

std::string ansiToOem(std::string_view text) {
    return std::string(text);
}
std::string oemToAnsi(std::string_view text) {
    return std::string(text);
}

Utf8Unit utf8UnitAt(std::string_view text, std::size_t pos) {
    // Length 0 would not advance a loop, so callers check the position themselves.
    if (pos >= text.size()) return {0, 0, false};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    unsigned char b0 = byte(0);
    // Only one byte is given up, and decoding resumes at the next: E2 82 41 yields two invalid
    // bytes and then "A".
    const Utf8Unit invalid{b0, 1, false};
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only encode values below 0x80, which is overlong.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return invalid;
    }
    // Has to come before any further byte is read, as the sequence may be cut off by the end of
    // the text.
    if (pos + len > text.size()) return invalid;
    unsigned char b1 = byte(1);
    // The narrowed range of the second byte already rules out overlong forms, surrogates and
    // values that are too large, so the bytes after it need only the continuation test.
    if (b1 < lo || b1 > hi) return invalid;
    cp = (cp << 6) | (b1 & 0x3F);
    for (std::size_t i = 2; i < len; ++i) {
        unsigned char b = byte(i);
        if (!isContinuation(b)) return invalid;
        // Each byte adds six bits: for E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len, true};
}

void appendUtf8(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, encodeUtf8(cp, buf));
}

char32_t upperChar(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
    wint_t u = towupper_l(static_cast<wint_t>(cp), caseLocale());
    // A result that UTF-8 cannot carry is dropped in favour of the input, so callers can encode
    // whatever comes back.
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return cp;
    return static_cast<char32_t>(u);
}

char32_t lowerChar(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    if (!isScalar(cp)) return cp;
    wint_t l = towlower_l(static_cast<wint_t>(cp), caseLocale());
    if (!isScalar(static_cast<char32_t>(l))) return cp;
    return static_cast<char32_t>(l);
}

std::string toLower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Unit u = utf8UnitAt(text, pos);
        if (u.valid)
            appendUtf8(out, lowerChar(u.value));
        else
            out.push_back(text[pos]);
        pos += u.length;
    }
    return out;
}

bool isLetter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // The range test comes first, so surrogates and values past the end give false without
    // touching the locale.
    return isScalar(cp) && iswalpha_l(static_cast<wint_t>(cp), caseLocale());
}

bool isUpperCase(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    return isScalar(cp) && iswupper_l(static_cast<wint_t>(cp), caseLocale());
}

bool isLowerCase(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z';
    return isScalar(cp) && iswlower_l(static_cast<wint_t>(cp), caseLocale());
}

bool isDigit(char32_t cp) {
    return cp >= '0' && cp <= '9';
}

std::string toUpper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        Utf8Unit u = utf8UnitAt(text, pos);
        if (u.valid)
            appendUtf8(out, upperChar(u.value));
        else
            out.push_back(text[pos]);
        pos += u.length;
    }
    return out;
}

int compareNoCase(std::string_view a, std::string_view b) {
    UpperBytes x(a), y(b);
    for (;;) {
        int cx = x.next(), cy = y.next();
        // The end counts as -1, below every byte, so a text sorts before its own extensions: "ab"
        // before "ABC".
        if (cx != cy) return cx < cy ? -1 : 1;
        if (cx < 0) return 0;
    }
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return compareNoCase(a, b) == 0;
}

std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
    // A text that fits is taken whole, even if it ends in a cut sequence.
    if (text.size() <= maxBytes) return text.size();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len = utf8UnitAt(text, pos).length;
        // Stops before the unit that would cross the limit, so the result can be up to 3 bytes
        // shorter than maxBytes.
        if (pos + len > maxBytes) break;
        pos += len;
    }
    return pos;
}

bool fitsField(std::string_view text, std::size_t fieldSize, FieldEnd end) {
    // The same two conditions under which copyBytes reports true, so a caller can ask before
    // copying.
    return text.find('\0') == std::string_view::npos && text.size() <= fieldRoom(fieldSize, end);
}

bool copyToField(std::span<char> field, std::string_view text, FieldEnd end) {
    return copyBytes(field.data(), field.size(), text, end);
}

bool copyToField(std::span<std::uint8_t> field, std::string_view text, FieldEnd end) {
    return copyBytes(reinterpret_cast<char*>(field.data()), field.size(), text, end);
}

std::string readField(std::span<const char> field) {
    // The search is bounded by the field's size, so a field filled to its last byte needs no
    // terminator.
    return std::string(upToZero(std::string_view(field.data(), field.size())));
}

std::string readField(std::span<const std::uint8_t> field) {
    return readField(std::span<const char>(reinterpret_cast<const char*>(field.data()), field.size()));
}

}  // namespace osv::win
