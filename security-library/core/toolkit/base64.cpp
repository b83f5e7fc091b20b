/*
 * Encodes and decodes base64 as a stream: the input may be cut anywhere between update calls, and
 * final closes the text. Encoder and decoder carry the unfinished group from call to call, check
 * the output room before they consume input, and wipe what they held on reset and destruction.
 * Base64Holder puts one of each behind the CodecHolder interface, and InfoBase64 passes its
 * factory to algorithmInfo.
 */
#include "security-library/core/toolkit/base64.h"

#include <array>

#include "platform/win/secure_memory.h"
#include "security-library/core/toolkit/holder_families.h"

namespace osv::kvx::toolkit {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers lie above 64, so they cannot be mistaken for a symbol value (0 to 63) or for the
// padding value.
constexpr std::uint8_t kSkip = 0xFE, kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    // Start with all entries invalid, so that a byte not named below is rejected, 0x80 to 0xFF
    // included.
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    t['='] = 64;
    for (char c : {'\t', '\n', '\r', ' '}) t[static_cast<std::uint8_t>(c)] = kSkip;
    return t;
}
constexpr auto kDecode = makeDecodeTable();

// Splits 24 bits into four 6-bit indexes: bytes 77, 97, 110 give 19, 22, 5, 46, which is "TWFu".
// It reads three bytes regardless, so final fills missing ones with zero.
void encodeGroup(const std::uint8_t b[3], std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(kAlphabet[b[0] >> 2]);
    out[1] = static_cast<std::uint8_t>(kAlphabet[((b[0] & 3) << 4) | (b[1] >> 4)]);
    out[2] = static_cast<std::uint8_t>(kAlphabet[((b[1] & 15) << 2) | (b[2] >> 6)]);
    out[3] = static_cast<std::uint8_t>(kAlphabet[b[2] & 63]);
}

// Expects values 0 to 63. A padding value of 64 would spill into neighbouring bits, so final
// replaces it by 0, and update rejects input that continues after a padded group.
void decodeGroup(const std::uint8_t s[4], std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>((s[0] << 2) | (s[1] >> 4));
    out[1] = static_cast<std::uint8_t>((s[1] << 4) | (s[2] >> 2));
    out[2] = static_cast<std::uint8_t>((s[2] << 6) | s[3]);
}

}  // namespace

Base64Encoder::~Base64Encoder() {
    reset();
}

void Base64Encoder::reset() {
    secureWipe(held_, sizeof held_);
    count_ = 0;
}

int Base64Encoder::update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
                          unsigned int inLen) {
    // Summed in 64 bits so that neither the total nor the output size wraps. With 2 bytes held and
    // 5 new ones the total is 7: two groups, 8 characters, and one byte stays held.
    const std::uint64_t total = std::uint64_t{count_} + inLen;
    const std::uint64_t produced = 4 * (total / 3);
    if (produced > room || (produced && !out)) return kOutputLength;
    std::uint8_t group[3];
    unsigned int written = 0;
    unsigned int at = 0;
    while (count_ + (inLen - at) >= 3) {
        unsigned int k = 0;
        // Held bytes are older and go first. Only the first round finds some, since count_ is then
        // 0.
        for (; k < count_; ++k) group[k] = held_[k];
        while (k < 3) group[k++] = in[at++];
        count_ = 0;
        encodeGroup(group, out + written);
        written += 4;
    }
    while (at < inLen) held_[count_++] = in[at++];
    secureWipe(group, sizeof group);
    *outLen = written;
    return kOk;
}

int Base64Encoder::final(std::uint8_t* out, unsigned int* outLen, unsigned int room) {
    if (count_ == 0) return kOk;
    if (room < 4 || !out) return kOutputLength;
    // A single held byte 65 becomes "QQ==": the zero bytes give 'A' in the last places, which "="
    // then overwrites.
    std::uint8_t group[3] = {held_[0], count_ > 1 ? held_[1] : std::uint8_t{0}, 0};
    encodeGroup(group, out);
    out[3] = '=';
    if (count_ == 1) out[2] = '=';
    secureWipe(group, sizeof group);
    reset();
    *outLen = 4;
    return kOk;
}

Base64Decoder::~Base64Decoder() {
    reset();
}

void Base64Decoder::reset() {
    secureWipe(symbols_, sizeof symbols_);
    count_ = 0;
}

int Base64Decoder::update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
                          unsigned int inLen) {
    // First pass: check every character and the "=" rule, and count the
    // groups this call completes, so that a failure changes nothing.
    unsigned int held = count_;
    bool padSeen = false;
    // A "=" held from an earlier call counts too; otherwise a cut right after it would let further
    // symbols through.
    for (unsigned int k = 0; k < held; ++k) padSeen |= symbols_[k] == kPad;
    std::uint64_t groups = 0;
    for (unsigned int at = 0; at < inLen; ++at) {
        const std::uint8_t v = kDecode[in[at]];
        if (v == kSkip) continue;
        if (v == kInvalid) return kInputData;
        // A full group counts only once another symbol arrives: "QUJD" alone completes none,
        // "QUJDQ" completes one. padSeen needs no reset here because it is false.
        if (held == 4) {
            if (padSeen) return kInputData;  // a padded group followed by more symbols
            ++groups;
            held = 0;
        }
        if (v != kPad && padSeen) return kInputData;
        padSeen |= v == kPad;
        ++held;
    }
    if (3 * groups > room || (groups && !out)) return kOutputLength;

    unsigned int written = 0;
    // Second pass: the same grouping as the first, so exactly 3 * groups bytes are written and no
    // invalid character can turn up.
    for (unsigned int at = 0; at < inLen; ++at) {
        const std::uint8_t v = kDecode[in[at]];
        if (v == kSkip) continue;
        if (count_ == 4) {
            decodeGroup(symbols_, out + written);
            written += 3;
            count_ = 0;
        }
        symbols_[count_++] = v;
    }
    *outLen = written;
    return kOk;
}

int Base64Decoder::final(std::uint8_t* out, unsigned int* outLen, unsigned int room) {
    if (count_ == 0) return kOk;
    if (count_ < 4) return kInputLength;
    // The update lets "Q===" through; it is caught here, because one symbol carries 6 bits and
    // cannot make a byte.
    if (symbols_[0] == kPad || symbols_[1] == kPad) return kInputData;
    // "QQ==" yields 1 byte, "QUI=" 2, a group without padding 3.
    const unsigned int n = symbols_[2] == kPad ? 1 : symbols_[3] == kPad ? 2 : 3;
    if (room < n || !out) return kOutputLength;
    // decodeGroup writes three bytes in any case, while out may have room for just n, so decode
    // into a local buffer first.
    std::uint8_t group[4], bytes[3];
    for (int k = 0; k < 4; ++k) group[k] = symbols_[k] == kPad ? 0 : symbols_[k];
    decodeGroup(group, bytes);
    for (unsigned int k = 0; k < n; ++k) out[k] = bytes[k];
    secureWipe(group, sizeof group);
    secureWipe(bytes, sizeof bytes);
    reset();
    *outLen = n;
    return kOk;
}

namespace {

// The two directions keep separate state, so encoding does not disturb a decode in progress; reset
// drops both.
class Base64Holder final : public CodecHolder {
  public:
    void reset() override {
        encoder_.reset();
        decoder_.reset();
    }
    int encodeUpdate(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
                     unsigned int inLen) override {
        return encoder_.update(out, outLen, room, in, inLen);
    }
    int encodeFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room) override {
        return encoder_.final(out, outLen, room);
    }
    int decodeUpdate(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
                     unsigned int inLen) override {
        return decoder_.update(out, outLen, room, in, inLen);
    }
    int decodeFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room) override {
        return decoder_.final(out, outLen, room);
    }

  private:
    Base64Encoder encoder_;
    Base64Decoder decoder_;
};

int createBase64Holder(const void*, std::unique_ptr<Holder>& out) {
    out = std::make_unique<Base64Holder>();
    return kOk;
}

}  // namespace
}  // namespace osv::kvx::toolkit

int InfoBase64(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createBase64Holder>(d);
}
