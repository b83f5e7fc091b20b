// Lines typed at a terminal for the logon without a display: any bytes, cut
// into reads of any size, ending with or without a newline. A usable line
// fits the password fields (at most 255 bytes, no zero byte, no newline) and
// is exactly the bytes typed before the newline; an unusable one keeps
// nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/monitor/terminal_line.h"

using osv::monitor::TerminalLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool endOfInput = in.ConsumeBool();
    const std::string typed = in.ConsumeRemainingBytesAsString();

    TerminalLine line;
    std::size_t used = 0;
    while (used < typed.size() && !line.take(typed[used])) ++used;
    if (!line.complete() && endOfInput) line.finish();

    const std::string text(line.text().data(), line.text().size());
    if (!line.complete()) return 0;
    if (!line.usable()) {
        OSV_FUZZ_CHECK(text.empty());
        return 0;
    }
    OSV_FUZZ_CHECK(text.size() <= TerminalLine::kMaxBytes);
    OSV_FUZZ_CHECK(text.find('\0') == std::string::npos);
    OSV_FUZZ_CHECK(text.find('\n') == std::string::npos);
    std::string expected = typed.substr(0, std::min(used, typed.size()));
    if (!expected.empty() && expected.back() == '\r') expected.pop_back();
    OSV_FUZZ_CHECK(text == expected);
    return 0;
}
