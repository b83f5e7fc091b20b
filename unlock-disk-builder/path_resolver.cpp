// Finding an item's file.
#include "unlock-disk-builder/path_resolver.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/q32/search_path.h"
#include "platform/q32/sysd/sysfile.h"
#include "platform/win/machine_root.h"
#include "platform/win/text.h"

namespace osv::tobrinel {
namespace {

namespace fs = std::filesystem;

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `path` with its last component found ignoring case in its folder.
std::optional<std::string> existingNoCase(const fs::path& path) {
    std::string folder = path.parent_path().string();
    auto name = q32::findInFolderNoCase(folder.empty() ? "/" : folder, path.filename().string());
    if (!name) return std::nullopt;
    std::string full = (path.parent_path() / *name).string();
    return isFile(full) ? std::optional(full) : std::nullopt;
}

std::optional<std::string> resolveOnce(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // 1. The path made full: relative names belong to the product folder.
    fs::path given(name);
    fs::path full = given.is_absolute() ? given : fs::path(productFolder()) / given;
    if (auto p = existingNoCase(full.lexically_normal())) return p;
    if (given.has_parent_path()) return std::nullopt;  // a path is never searched for elsewhere
    // 2. The machine's search path.
    if (auto p = q32::ConfigSearchPath(name)) return p;
    // 3. The root of the real boot drive, where its startup files lie.
    for (std::uint32_t kind : {q32::kSysFileAutoexecBat, q32::kSysFileConfigSys}) {
        auto startup = q32::SysFileStartupPath(kind);
        if (!startup) continue;
        if (auto p = existingNoCase(fs::path(*startup).parent_path() / std::string(name))) return p;
    }
    // 4. The host drive of a compressed boot drive: the machine has none.
    return std::nullopt;
}

}  // namespace

std::string productFolder() {
    return win::MachineRoot::current().productDir().string();
}

std::optional<std::string> resolveItemPath(std::string_view name) {
    if (auto p = resolveOnce(name)) return p;
    if (name.size() > 4 && win::equalsNoCase(name.substr(name.size() - 4), ".EXE")) {
        std::string com(name.substr(0, name.size() - 4));
        com += name.substr(name.size() - 3, 1) == "e" ? ".com" : ".COM";
        return resolveOnce(com);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> fileLength(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFull) return 0x40000000u;
    return static_cast<std::uint32_t>(st.st_size);
}

}  // namespace osv::tobrinel
