/*
 * Binds three functions of a library loaded at run time. The directory comes from a callback set
 * beforehand; load gives up with nullptr when the callback, the directory or the library is
 * missing. Each call looks its function up by name and returns an empty optional when it is
 * absent, which callers must keep apart from an answer of 0.
 */
#include "security-library/kernel/enterprise_library.h"

#include <atomic>

namespace osv::kvx {
namespace {

// Atomic, so that one thread may set the source while another reads it.
std::atomic<ProductDirectorySource> directorySource{nullptr};

constexpr std::string_view kLibraryName = "HVADB32.DLL";

using ReadUserRecordFn = std::int32_t(const char*, const char*, std::int32_t, std::uint8_t*);
using WriteUserRecordFn = std::int32_t(const char*, const std::uint8_t*);
using IsUserDeletedFn = std::int32_t(const char*, const std::uint8_t*);

}  // namespace

void setProductDirectorySource(ProductDirectorySource source) {
    directorySource.store(source);
}

std::optional<std::string> enterpriseProductDirectory() {
    // Read once into a local, so the pointer tested is the pointer called.
    const ProductDirectorySource source = directorySource.load();
    if (!source) return std::nullopt;
    return source();
}

std::unique_ptr<EnterpriseLibrary> EnterpriseLibrary::load() {
    const std::optional<std::string> directory = enterpriseProductDirectory();
    if (!directory || directory->empty()) return nullptr;
    std::unique_ptr<win::Library> library = win::Library::load(*directory, kLibraryName);
    if (!library) return nullptr;
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<EnterpriseLibrary>(new EnterpriseLibrary(std::move(library)));
}

std::optional<int> EnterpriseLibrary::readUserRecord(const std::string& consoleDb, const std::string& name,
                                                     std::uint8_t* buffer) const {
    // The suffix is the 32-bit stdcall argument size: four arguments of 4 bytes give 16, and the
    // two of writeUserRecord give 8.
    auto* fn = library_->function<ReadUserRecordFn>("_HVADB_KVXReadUserRecord@16");
    if (!fn) return std::nullopt;
    return fn(consoleDb.c_str(), name.c_str(), 1, buffer);
}

std::optional<int> EnterpriseLibrary::writeUserRecord(const std::string& consoleDb,
                                                      const std::uint8_t* buffer) const {
    auto* fn = library_->function<WriteUserRecordFn>("_HVADB_WSInstallWriteUserRecord@8");
    if (!fn) return std::nullopt;
    return fn(consoleDb.c_str(), buffer);
}

std::optional<int> EnterpriseLibrary::isUserDeletedByConsole(const std::string& consoleDb,
                                                             const std::uint8_t* id) const {
    auto* fn = library_->function<IsUserDeletedFn>("HVADB_IsUserDeletedByConsole");
    if (!fn) return std::nullopt;
    return fn(consoleDb.c_str(), id);
}

}  // namespace osv::kvx
