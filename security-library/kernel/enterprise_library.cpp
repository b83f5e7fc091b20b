#include "security-library/kernel/enterprise_library.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/win/text.h"

namespace osv::kvx {
namespace {

std::atomic<ProductDirectorySource> directorySource{nullptr};

constexpr std::string_view kLibraryFile = "libhvadb32.so";

using ReadUserRecordFn = std::int32_t (*)(const char*, const char*, std::int32_t, std::uint8_t*);
using WriteUserRecordFn = std::int32_t (*)(const char*, const std::uint8_t*);
using IsUserDeletedFn = std::int32_t (*)(const char*, const std::uint8_t*);

// The library's file in the folder, its name compared without case.
std::optional<std::filesystem::path> libraryIn(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (win::equalsNoCase(it->path().filename().string(), kLibraryFile) && it->is_regular_file(ec))
            return it->path();
    }
    return std::nullopt;
}

}  // namespace

void setProductDirectorySource(ProductDirectorySource source) {
    directorySource.store(source);
}

std::optional<std::string> enterpriseProductDirectory() {
    const ProductDirectorySource source = directorySource.load();
    if (!source) return std::nullopt;
    return source();
}

std::unique_ptr<EnterpriseLibrary> EnterpriseLibrary::load() {
    const std::optional<std::string> directory = enterpriseProductDirectory();
    if (!directory || directory->empty()) return nullptr;
    const std::optional<std::filesystem::path> file = libraryIn(*directory);
    if (!file) return nullptr;
    // A path with a slash: the loader takes this file and no other. Its own
    // dependencies are found beside it through its run path.
    void* handle = ::dlopen(std::filesystem::absolute(*file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    return std::unique_ptr<EnterpriseLibrary>(new EnterpriseLibrary(handle));
}

EnterpriseLibrary::~EnterpriseLibrary() {
    ::dlclose(handle_);
}

void* EnterpriseLibrary::find(const char* name) const {
    return ::dlsym(handle_, name);
}

std::optional<int> EnterpriseLibrary::readUserRecord(const std::string& consoleDb, const std::string& name,
                                                     std::uint8_t* buffer) const {
    auto fn = reinterpret_cast<ReadUserRecordFn>(find("HVADB_KVXReadUserRecord"));
    if (!fn) return std::nullopt;
    return fn(consoleDb.c_str(), name.c_str(), 1, buffer);
}

std::optional<int> EnterpriseLibrary::writeUserRecord(const std::string& consoleDb,
                                                      const std::uint8_t* buffer) const {
    auto fn = reinterpret_cast<WriteUserRecordFn>(find("HVADB_WSInstallWriteUserRecord"));
    if (!fn) return std::nullopt;
    return fn(consoleDb.c_str(), buffer);
}

std::optional<int> EnterpriseLibrary::isUserDeletedByConsole(const std::string& consoleDb,
                                                             const std::uint8_t* id) const {
    auto fn = reinterpret_cast<IsUserDeletedFn>(find("HVADB_IsUserDeletedByConsole"));
    if (!fn) return std::nullopt;
    return fn(consoleDb.c_str(), id);
}

}  // namespace osv::kvx
