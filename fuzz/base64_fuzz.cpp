// Base64 text from outside (stored keys, labels, typed responses): the coder
// must give the same bytes and the same refusal however the text is split
// into updates, write only the room it is given, and what it encodes must
// decode back. The kernel's one-shot decode must agree with the coder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/core/status.h"
#include "security-library/core/toolkit/base64.h"
#include "security-library/kernel/kernel_crypto.h"

using osv::kvx::KernelCrypto;
using namespace osv::kvx::toolkit;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Result {
    int rc = kOk;
    Bytes bytes;
    bool operator==(const Result&) const = default;
};

// Every update is given exactly the room its groups need: a write past it
// lands outside the allocation.
Result decodeInPieces(const Bytes& text, std::size_t piece) {
    Base64Decoder decoder;
    Result r;
    std::size_t symbols = 0;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t n = std::min(piece, text.size() - at);
        // The symbols held before and brought by this piece.
        std::size_t brought = 0;
        for (std::size_t i = at; i < at + n; ++i)
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') ++brought;
        const std::size_t groups =
            symbols + brought == 0 ? 0 : (symbols + brought - 1) / 4 - (symbols == 0 ? 0 : (symbols - 1) / 4);
        Bytes out(3 * groups);
        unsigned int produced = 0;
        r.rc = decoder.update(out.data(), &produced, static_cast<unsigned int>(out.size()), text.data() + at,
                              static_cast<unsigned int>(n));
        if (r.rc != kOk) return {r.rc, {}};
        OSV_FUZZ_CHECK(produced <= out.size());
        r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + produced);
        symbols += brought;
    }
    Bytes last(3);
    unsigned int produced = 0;
    r.rc = decoder.final(last.data(), &produced, 3);
    if (r.rc != kOk) return {r.rc, {}};
    OSV_FUZZ_CHECK(produced <= 3);
    r.bytes.insert(r.bytes.end(), last.begin(), last.begin() + produced);
    return r;
}

Bytes encodeInPieces(const Bytes& data, std::size_t piece) {
    Base64Encoder encoder;
    Bytes text;
    std::size_t held = 0;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t n = std::min(piece, data.size() - at);
        Bytes out(4 * ((held + n) / 3));
        unsigned int produced = 0;
        OSV_FUZZ_CHECK(encoder.update(out.data(), &produced, static_cast<unsigned int>(out.size()),
                                      data.data() + at, static_cast<unsigned int>(n)) == kOk);
        OSV_FUZZ_CHECK(produced == out.size());
        text.insert(text.end(), out.begin(), out.end());
        held = (held + n) % 3;
    }
    Bytes last(4);
    unsigned int produced = 0;
    OSV_FUZZ_CHECK(encoder.final(last.data(), &produced, 4) == kOk);
    OSV_FUZZ_CHECK(produced == (held ? 4u : 0u));
    text.insert(text.end(), last.begin(), last.begin() + produced);
    return text;
}

// The textbook encoding, to hold the coder against.
Bytes reference(const Bytes& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes text;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::uint32_t b = std::uint32_t{data[i]} << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                                (i + 2 < data.size() ? data[i + 2] : 0);
        text.push_back(kAlphabet[b >> 18 & 63]);
        text.push_back(kAlphabet[b >> 12 & 63]);
        text.push_back(i + 1 < data.size() ? kAlphabet[b >> 6 & 63] : '=');
        text.push_back(i + 2 < data.size() ? kAlphabet[b & 63] : '=');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 70);
    const Bytes text = in.ConsumeRemainingBytes<std::uint8_t>();

    // Decoding: one piece or many, the same outcome.
    const Result whole = decodeInPieces(text, text.size() + 1);
    OSV_FUZZ_CHECK(decodeInPieces(text, piece) == whole);

    // The kernel's decode reads the text up to its first zero.
    const std::string zeroEnded(text.begin(), text.end());
    const Bytes upToZero(text.begin(),
                         text.begin() + static_cast<std::ptrdiff_t>(std::strlen(zeroEnded.c_str())));
    if (upToZero.size() <= 0xFFFF) {
        const Result expected = decodeInPieces(upToZero, upToZero.size() + 1);
        KernelCrypto kernel;
        Bytes out(expected.bytes.size());
        std::uint16_t produced = 0;
        try {
            kernel.Decode(zeroEnded.c_str(), out.data(), static_cast<std::uint16_t>(out.size()), produced);
            OSV_FUZZ_CHECK(expected.rc == kOk);
            out.resize(produced);
            OSV_FUZZ_CHECK(out == expected.bytes);
        } catch (const CKVXException& e) {
            OSV_FUZZ_CHECK(e.code == osv::kvx::kRsa && e.reason == expected.rc);
        }
    }

    // Whatever decoded encodes to text that decodes to the same bytes.
    if (whole.rc == kOk) {
        const Bytes again = encodeInPieces(whole.bytes, piece);
        OSV_FUZZ_CHECK(again == reference(whole.bytes));
        OSV_FUZZ_CHECK(decodeInPieces(again, again.size() + 1) == whole);
    }

    // The input as data: encoded as the textbook says, in any pieces.
    const Bytes encoded = encodeInPieces(text, piece);
    OSV_FUZZ_CHECK(encoded == reference(text));
    OSV_FUZZ_CHECK(decodeInPieces(encoded, piece) == (Result{kOk, text}));
    return 0;
}
