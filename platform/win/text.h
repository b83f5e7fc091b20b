#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// Both the ANSI and the OEM code page of the system are UTF-8 (code page
// 65001): every text the system keeps, in memory, in records and on disk, is
// UTF-8 bytes.
inline constexpr unsigned kAnsiCodePage = 65001;
inline constexpr unsigned kOemCodePage = 65001;

// Conversions at the places where the system hands text between the ANSI and
// the OEM code page (driver requests, the audit log). With both code pages
// UTF-8 they change nothing, but callers still pass through them so that the
// boundary stays visible.
OSV_WIN_API std::string ansiToOem(std::string_view text);
OSV_WIN_API std::string oemToAnsi(std::string_view text);

// One unit of a UTF-8 text: a well-formed character, or a single byte that
// does not start a well-formed sequence (overlong forms, surrogates, values
// past U+10FFFF, cut sequences and stray continuation bytes are all invalid).
struct Utf8Unit {
    char32_t value;      // the code point, or the byte itself when !valid
    std::size_t length;  // bytes taken from the text (1..4); 0 at the end
    bool valid;
};

// The unit that starts at byte `pos` of `text`.
OSV_WIN_API Utf8Unit utf8UnitAt(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point.
OSV_WIN_API void appendUtf8(std::string& out, char32_t cp);

// The simple Unicode upper-case mapping of one code point (one character to
// one character; characters without a mapping stay as they are).
OSV_WIN_API char32_t upperChar(char32_t cp);

// The text with every character upper-cased by the simple mapping. Bytes that
// are not well-formed UTF-8 pass through unchanged. The byte length may change
// (U+0131 becomes "I"), so callers that copy the result into a fixed field
// check that it fits.
OSV_WIN_API std::string toUpper(std::string_view text);

// The simple Unicode lower-case mapping of one code point, the counterpart
// of upperChar.
OSV_WIN_API char32_t lowerChar(char32_t cp);

// The text with every character lower-cased by the simple mapping; invalid
// bytes pass through. As with toUpper the byte length may change (U+023A
// grows from two bytes to three, the Kelvin sign shrinks to "k"), so callers
// with a byte limit check it.
OSV_WIN_API std::string toLower(std::string_view text);

// The character classes of the code page, by Unicode's properties: letters
// (upper, lower and the other letters), upper- and lower-case letters, and
// the ten decimal digits 0-9.
OSV_WIN_API bool isLetter(char32_t cp);
OSV_WIN_API bool isUpperCase(char32_t cp);
OSV_WIN_API bool isLowerCase(char32_t cp);
OSV_WIN_API bool isDigit(char32_t cp);

// Comparison ignoring case, by the same folding as toUpper: the result orders
// the upper-cased texts bytewise (that is by code point). < 0, 0 or > 0.
OSV_WIN_API int compareNoCase(std::string_view a, std::string_view b);
OSV_WIN_API bool equalsNoCase(std::string_view a, std::string_view b);

// Fixed text fields of records hold UTF-8 bytes padded with zeros; their
// limits count bytes. A terminated field keeps at least one zero byte (a
// char[261] holds at most 260 bytes of text); an unterminated one may be
// filled to its last byte.
enum class FieldEnd { Terminated, Unterminated };

// The room a field of `fieldSize` bytes gives to text.
constexpr std::size_t fieldRoom(std::size_t fieldSize, FieldEnd end) {
    if (end == FieldEnd::Unterminated) return fieldSize;
    return fieldSize == 0 ? 0 : fieldSize - 1;
}

// The length of the longest prefix of `text` that holds at most `maxBytes`
// bytes and does not end inside a well-formed UTF-8 sequence.
OSV_WIN_API std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes);

// Whether `text` fits a field of `fieldSize` bytes whole. A text with a zero
// byte inside never fits, since the field would end it there.
OSV_WIN_API bool fitsField(std::string_view text, std::size_t fieldSize, FieldEnd end);

// Copies `text` into the field and zero-fills the rest. A text too long for
// the field is cut before the first character that does not fit whole, so a
// field never holds half a character. A zero byte inside `text` ends it. The
// result is true when the whole text went in (exactly when fitsField), false
// when it was cut; callers that must not lose text check fitsField first (the
// value classes refuse over-long texts before they copy).
OSV_WIN_API bool copyToField(std::span<char> field, std::string_view text,
                             FieldEnd end = FieldEnd::Terminated);
OSV_WIN_API bool copyToField(std::span<std::uint8_t> field, std::string_view text,
                             FieldEnd end = FieldEnd::Terminated);

// The text of a field: up to its first zero byte, or the whole field when it
// has none.
OSV_WIN_API std::string readField(std::span<const char> field);
OSV_WIN_API std::string readField(std::span<const std::uint8_t> field);

}  // namespace osv::win
