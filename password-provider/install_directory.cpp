/*
 * Turns the registry's "Directory" value into a folder name and joins library names to it.
 * Whatever does not fit a path buffer is refused, not shortened, both for the folder alone and for
 * the joined path.
 */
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
    return installDirectoryFrom(key->readValue(kDirectoryValue));
}

std::optional<std::string> installDirectoryFrom(const std::optional<win::RegValue>& value) {
    if (!value || value->type != win::RegType::String) return std::nullopt;
    // A string ends at its first zero byte, as the registry's strings do.
    std::string dir(value->data.begin(), value->data.end());
    if (const auto zero = dir.find('\0'); zero != std::string::npos) dir.resize(zero);
    if (dir.empty() || dir.size() >= kPathRoom) return std::nullopt;
    return dir;
}

std::optional<std::string> pathInFolder(std::string_view dir, std::string_view fileName) {
    std::string path(dir);
    // An empty `dir` also gets the slash, so the result then starts at the root.
    if (path.empty() || path.back() != '/') path += '/';
    path += fileName;
    // A folder of 249 characters, the slash and "libkvx.so" make 259 and fit; with 250 they make
    // 260, leaving no room for the terminator.
    if (path.size() >= kPathRoom) return std::nullopt;
    return path;
}

}  // namespace osv::weskalin
