// The product folder as anyone who can write the registry may leave it: the
// value "Directory" of any type and any bytes. The first input byte picks the
// type, the rest is the value. A folder is read only from a string value that
// fits the 260-byte buffer, exactly as it is stored; a library path built on
// it fits the buffer too and is never a shortened one.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "password-provider/install_directory.h"
#include "platform/win/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using osv::win::RegType;
    const RegType types[] = {RegType::String, RegType::Dword, RegType::Binary};
    const RegType type = types[data[0] % 3];
    const std::span<const std::uint8_t> value(data + 1, size - 1);

    const osv::win::RegValue stored{"Directory", type, {value.begin(), value.end()}};
    const std::optional<std::string> dir = osv::weskalin::installDirectoryFrom(stored);
    if (!dir) return 0;

    OSV_FUZZ_CHECK(type == RegType::String);
    OSV_FUZZ_CHECK(!dir->empty() && dir->size() < osv::weskalin::kPathRoom);
    // A string ends at its first zero byte; nothing else may be cut.
    const std::string bytes(value.begin(), value.end());
    OSV_FUZZ_CHECK(bytes.compare(0, dir->size(), *dir) == 0);
    OSV_FUZZ_CHECK(dir->size() == bytes.size() || bytes[dir->size()] == '\0');

    for (const char* file : {"libkvx.so", "libmonitor.so"}) {
        const std::optional<std::string> path = osv::weskalin::pathInFolder(*dir, file);
        if (!path) continue;
        OSV_FUZZ_CHECK(path->size() < osv::weskalin::kPathRoom);
        OSV_FUZZ_CHECK(path->compare(0, dir->size(), *dir) == 0);
        OSV_FUZZ_CHECK(path->ends_with(file));
    }
    return 0;
}
