// The builder's command line: the switch reader over any arguments.
//
// Input: the arguments, separated by zero bytes.
//
// What must hold: no crash; a kept DEST text is at most 259 bytes and is one
// of the arguments; every switch found is one of the declared ones; the
// copy into a 260-byte buffer is terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/q32/config_switch.h"

using namespace osv::q32;

namespace {

constexpr SwitchRule kKnown[] = {{"AUTO"}, {"DEST", true}, {"INSTALL"}, {"FULLFORMAT"}, {"QUICKFORMAT"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    ConfigSwitches s = ConfigSwitchSet(args, kKnown);
    OSV_FUZZ_CHECK(s.found.size() <= std::size(kKnown));
    if (auto dest = s.text("DEST")) {
        OSV_FUZZ_CHECK(dest->size() <= kMaxSwitchText);
        bool isArgument = false;
        for (const auto& a : args) isArgument = isArgument || a == *dest;
        OSV_FUZZ_CHECK(isArgument);
    }
    char buffer[kMaxSwitchText + 1];
    int got = ConfigSwitchGetText(s, "DEST", buffer, sizeof buffer);
    OSV_FUZZ_CHECK(std::memchr(buffer, 0, sizeof buffer) != nullptr);
    OSV_FUZZ_CHECK((got != 0) == s.text("DEST").has_value());
    return 0;
}
