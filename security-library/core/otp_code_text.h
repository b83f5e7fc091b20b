#pragma once
// The code text of one-time-password challenges and responses: bytes written
// as symbols of a 32-character alphabet of digits and capitals without I, L,
// O and V (nothing to confuse when read aloud or typed), 8 symbols per 5
// bytes, most significant bits first, a blank after every fourth symbol of
// the text, and for a length that is not a multiple of 5 a final ";" and the
// digit of bytes in the last group (1..4).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace osv::kvx {

// The alphabet: a symbol's value is its position.
inline constexpr std::string_view kOtpAlphabet = "0123456789ABCDEFGHJKMNPQRSTUWXYZ";

// Characters of the text for `length` bytes, its terminating zero included.
std::size_t otpTextSize(std::size_t length);

// Writes the text of the bytes, zero-terminated, into out. A room smaller
// than otpTextSize(bytes.size()) is refused (code 7) before anything is
// written.
void encodeOtpText(std::span<const std::uint8_t> bytes, std::span<char> out);

// The bytes of a text into out; returns their number. The text ends at its
// end or its first zero byte. Blanks may stand anywhere; ";d" (d = 1..4)
// only after a begun group and with nothing but blanks after it. Any other
// character, lower case among them, is refused with code 10; a text of more
// bytes than out holds with code 7, and nothing is written past out. Bytes
// of out beyond the result are left as they were.
std::size_t decodeOtpText(std::string_view text, std::span<std::uint8_t> out);

}  // namespace osv::kvx
