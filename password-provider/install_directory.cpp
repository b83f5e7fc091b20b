#include "password-provider/install_directory.h"

#include "platform/win/registry.h"

namespace osv::weskalin {

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Quenlark\\Ostrival";
constexpr const char* kDirectoryValue = "Directory";

}  // namespace

std::optional<std::string> readInstallDirectory() {
    const std::optional<win::Registry> key = win::Registry::open(win::RegRoot::LocalMachine, kProductKey);
    if (!key) return std::nullopt;
    // readString gives nothing for a value of another type.
    std::optional<std::string> dir = key->readString(kDirectoryValue);
    if (!dir || dir->empty() || dir->size() >= kPathRoom) return std::nullopt;
    return dir;
}

std::optional<std::string> pathInFolder(std::string_view dir, std::string_view fileName) {
    std::string path(dir);
    if (path.empty() || path.back() != '/') path += '/';
    path += fileName;
    if (path.size() >= kPathRoom) return std::nullopt;
    return path;
}

}  // namespace osv::weskalin
