// The control center's command line, as any program starting it may write
// it: import mode exactly when it starts with "/k" or "/K", and then the path
// is the rest of the line, less the one blank that may separate it.
#include <cstdint>
#include <string>
#include <string_view>

#include "control-center/command_line.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const osv::mirka::CommandLine cl = osv::mirka::parseCommandLine(line);
    const bool slashK = size >= 2 && line[0] == '/' && (line[1] == 'k' || line[1] == 'K');
    OSV_FUZZ_CHECK(cl.keyChainImport == slashK);
    if (!slashK) {
        OSV_FUZZ_CHECK(cl.importPath.empty());
        return 0;
    }
    const std::string_view rest = std::string_view(line).substr(2);
    const std::string_view expected = !rest.empty() && rest[0] == ' ' ? rest.substr(1) : rest;
    OSV_FUZZ_CHECK(cl.importPath == expected);
    return 0;
}
