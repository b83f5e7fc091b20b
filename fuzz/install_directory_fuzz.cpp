// The product folder as anyone who can write the registry may leave it: the
// value "Directory" of any type and any bytes. The first input byte picks the
// type, the rest is the value. A folder is read only from a string value that
// fits the 260-byte buffer, exactly as it is stored; a library path built on
// it fits the buffer too and is never a shortened one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "password-provider/install_directory.h"
#include "platform/win/registry.h"

namespace {

void useOwnMachineRoot() {
    static const bool made = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                          ("install-directory-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("OSTRIVAL_ROOT", dir.c_str(), 1);
        return true;
    }();
    (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    useOwnMachineRoot();
    using osv::win::RegType;
    const RegType types[] = {RegType::String, RegType::Dword, RegType::Binary};
    const RegType type = types[data[0] % 3];
    const std::span<const std::uint8_t> value(data + 1, size - 1);

    auto key = osv::win::Registry::create(osv::win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival");
    key.writeValue("Directory", type, value);
    const std::optional<std::string> dir = osv::weskalin::readInstallDirectory();
    if (!dir) return 0;

    OSV_FUZZ_CHECK(type == RegType::String);
    OSV_FUZZ_CHECK(!dir->empty() && dir->size() < osv::weskalin::kPathRoom);
    // A string ends at its first zero byte; nothing else may be cut.
    const std::string stored(value.begin(), value.end());
    OSV_FUZZ_CHECK(stored.compare(0, dir->size(), *dir) == 0);
    OSV_FUZZ_CHECK(dir->size() == stored.size() || stored[dir->size()] == '\0');

    for (const char* file : {"libkvx.so", "libmonitor.so"}) {
        const std::optional<std::string> path = osv::weskalin::pathInFolder(*dir, file);
        if (!path) continue;
        OSV_FUZZ_CHECK(path->size() < osv::weskalin::kPathRoom);
        OSV_FUZZ_CHECK(path->compare(0, dir->size(), *dir) == 0);
        OSV_FUZZ_CHECK(path->ends_with(file));
    }
    return 0;
}
