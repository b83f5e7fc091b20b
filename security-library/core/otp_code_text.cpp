/*
 * Turns bytes into symbols of five bits each, in blank-separated groups of four, and back. Five
 * bytes make eight symbols; a shorter last group is marked with ";" and its byte count. The
 * encoder relies on otpTextSize for its room, so the two must change together. The decoder gathers
 * whole groups, cuts the last one back and only then copies to the caller.
 */
#include "security-library/core/otp_code_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"

namespace osv::kvx {
namespace {

constexpr std::size_t kGroupBytes = 5;
constexpr std::size_t kGroupSymbols = 8;
constexpr std::size_t kSymbolsPerBlank = 4;
constexpr std::size_t kBitsPerSymbol = 5;
// Symbols written for a last group of r bytes: enough to carry its bits.
constexpr std::array<std::size_t, kGroupBytes> kPartialSymbols = {0, 2, 5, 8, 8};

constexpr std::int8_t kNoSymbol = -1;

constexpr std::array<std::int8_t, 256> symbolValues() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) v = kNoSymbol;
    // The cast to unsigned char keeps the index in 0-255 where char is signed; the decoder's
    // lookup does the same.
    for (std::size_t i = 0; i < kOtpAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kOtpAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr std::array<std::int8_t, 256> kSymbolValues = symbolValues();

// Symbol `index` (0..7) of the 40-bit group.
unsigned symbolOf(const std::uint8_t group[kGroupBytes], std::size_t index) {
    unsigned value = 0;
    // Bits count from the top of byte 0 and may cross a byte: symbol 1 of FF 00 takes bits 5 to 9,
    // 11100, which is 28.
    for (std::size_t bit = 0; bit < kBitsPerSymbol; ++bit) {
        const std::size_t at = index * kBitsPerSymbol + bit;
        value = value << 1 | ((group[at / 8] >> (7 - at % 8)) & 1u);
    }
    return value;
}

// Only sets bits, so the group must start out as zeros; the decoder's resize sees to that.
void placeSymbol(std::uint8_t* group, std::size_t index, unsigned value) {
    for (std::size_t bit = 0; bit < kBitsPerSymbol; ++bit) {
        const std::size_t at = index * kBitsPerSymbol + bit;
        if ((value >> (kBitsPerSymbol - 1 - bit)) & 1u)
            group[at / 8] |= static_cast<std::uint8_t>(0x80u >> (at % 8));
    }
}

}  // namespace

std::size_t otpTextSize(std::size_t length) {
    const std::size_t rest = length % kGroupBytes;
    const std::size_t symbols = length / kGroupBytes * kGroupSymbols + kPartialSymbols[rest];
    // For 7 bytes: 8 + 5 symbols, 3 blanks, 2 for the end mark and 1 for the zero make 19.
    return symbols + symbols / kSymbolsPerBlank + (rest ? 2 : 0) + 1;
}

void encodeOtpText(std::span<const std::uint8_t> bytes, std::span<char> out) {
    if (out.size() < otpTextSize(bytes.size())) raise(kBadArea);
    std::size_t at = 0;
    std::size_t count = 0;
    const auto put = [&](unsigned symbol) {
        out[at++] = kOtpAlphabet[symbol];
        // A blank also follows a fourth symbol that is the last one, as otpTextSize counts it.
        if (++count % kSymbolsPerBlank == 0) out[at++] = ' ';
    };
    for (std::size_t start = 0; start < bytes.size(); start += kGroupBytes) {
        const std::size_t have = std::min(kGroupBytes, bytes.size() - start);
        std::uint8_t group[kGroupBytes] = {};
        std::memcpy(group, bytes.data() + start, have);
        const std::size_t symbols = have == kGroupBytes ? kGroupSymbols : kPartialSymbols[have];
        for (std::size_t i = 0; i < symbols; ++i) put(symbolOf(group, i));
        win::secureWipe(group, sizeof group);
    }
    // Three, four and five bytes all give eight symbols, so this digit alone tells them apart.
    if (const std::size_t rest = bytes.size() % kGroupBytes; rest != 0) {
        out[at++] = ';';
        out[at++] = static_cast<char>('0' + rest);
    }
    out[at] = '\0';
}

std::size_t decodeOtpText(std::string_view text, std::span<std::uint8_t> out) {
    if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
    // The groups are gathered here first: the last one may be cut back by
    // ";d", so only the final length says whether the bytes fit.
    win::SecureBytes gathered;
    gathered.reserve(std::min(out.size() + kGroupBytes, text.size()));
    std::size_t length = 0;
    std::size_t position = 0;  // symbol position in the group
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if (c == ';') {
            if (length == 0 || i + 1 >= text.size()) raise(kNotFound);
            const char digit = text[i + 1];
            if (digit < '1' || digit > '4') raise(kNotFound);
            if (text.find_first_not_of(' ', i + 2) != std::string_view::npos) raise(kNotFound);
            // Each group counted as five bytes when it began: 7 bytes arrive as 10, and ";2" takes
            // off 3. Length is at least 5 here, so it cannot wrap.
            length -= kGroupBytes - static_cast<std::size_t>(digit - '0');
            break;
        }
        const std::int8_t value = kSymbolValues[static_cast<unsigned char>(c)];
        if (value == kNoSymbol) raise(kNotFound);
        if (position == 0) {
            length += kGroupBytes;
            // A final ";d" takes back at most 4 bytes.
            if (length > out.size() + kGroupBytes - 1) raise(kBadArea);
            gathered.resize(length, 0);
        }
        placeSymbol(gathered.data() + length - kGroupBytes, position, static_cast<unsigned>(value));
        position = (position + 1) % kGroupSymbols;
    }
    if (length > out.size()) raise(kBadArea);
    // The output is written only here, so refused text leaves it untouched. The test keeps a
    // possibly null pointer of an empty span away from memcpy.
    if (length) std::memcpy(out.data(), gathered.data(), length);
    return length;
}

}  // namespace osv::kvx
