// THV.CFG as the enterprise side leaves it in a shared folder: any bytes, of
// any length. The first 8 input bytes give a position and a split point for
// the cipher's properties, the rest is the file. Reading must give the two
// words of the deciphered, zero-filled first 1186 bytes; the cipher must undo
// itself and give the same bytes however the buffer is split.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/enterprise/thv_config.h"
#include "platform/win/byte_order.h"

using namespace osv::enterprise;

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path d =
            std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("thv-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::uint64_t position = osv::win::loadU32(data) & 0xFFFFFF;
    const std::size_t split = osv::win::loadU32(data + 4);
    const std::vector<std::uint8_t> file(data + 8, data + size);

    std::vector<std::uint8_t> whole = file;
    thvCipher(whole, position, kThvDefaultKey);
    std::vector<std::uint8_t> back = whole;
    thvCipher(back, position, kThvDefaultKey);
    OSV_FUZZ_CHECK(back == file);
    if (!file.empty()) {
        const std::size_t at = split % (file.size() + 1);
        std::vector<std::uint8_t> first(file.begin(), file.begin() + at),
            second(file.begin() + at, file.end());
        thvCipher(first, position, kThvDefaultKey);
        thvCipher(second, position + at, kThvDefaultKey);
        first.insert(first.end(), second.begin(), second.end());
        OSV_FUZZ_CHECK(first == whole);
    }

    {
        std::ofstream out(folder() / "THV.CFG", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::vector<std::uint8_t> plain(file.begin(), file.begin() + std::min(file.size(), kThvConfigSize));
    plain.resize(kThvConfigSize, 0);
    thvCipher(plain, 0, kThvDefaultKey);
    const ThvSettings s = readThvConfig(folder(), kThvDefaultKey);
    OSV_FUZZ_CHECK(s.collect == (osv::win::loadU16(plain.data() + kThvCollectAt) != 0));
    OSV_FUZZ_CHECK(s.copyPrograms ==
                   ((osv::win::loadU16(plain.data() + kThvOptionsAt) & kThvCopyProgramsBit) != 0));
    return 0;
}
