// One-time-password texts typed or pasted by users: the decoder writes only
// the room it is given, refuses with 7 or 10 only, and whatever it decodes
// encodes to a text that decodes to the same bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "security-library/core/otp_code_text.h"
#include "security-library/core/status.h"

using Bytes = std::vector<std::uint8_t>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t room = in.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::string text = in.ConsumeRemainingBytesAsString();
    // Exactly the room: a write past it lands outside the allocation.
    Bytes out(room);
    std::size_t length = 0;
    try {
        length = osv::kvx::decodeOtpText(text, out);
    } catch (const CKVXException& e) {
        OSV_FUZZ_CHECK(e.code == osv::kvx::kNotFound || e.code == osv::kvx::kBadArea);
        return 0;
    }
    OSV_FUZZ_CHECK(length <= room);
    out.resize(length);
    std::string again(osv::kvx::otpTextSize(length), '\x7f');
    osv::kvx::encodeOtpText(out, again);
    Bytes back(length);
    OSV_FUZZ_CHECK(osv::kvx::decodeOtpText(again, back) == length);
    OSV_FUZZ_CHECK(back == out);
    return 0;
}
