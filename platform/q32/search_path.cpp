// The machine's program search path.
#include "platform/q32/search_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/q32/drive_table.h"
#include "platform/win/machine_root.h"
#include "platform/win/text.h"

namespace osv::q32 {
namespace {

// Builds a folder list afresh for each lookup and finds files along it ignoring case.
// machineSearchPath feeds the startup file line by line through pathLineValue, splits the value
// that is left at the end, and keeps the folders that exist. ConfigSearchPath walks the result and
// asks findInFolderNoCase for the real spelling of the name in each folder. No state is kept
// between calls, so an edited AUTOEXEC.BAT counts at the next lookup.
constexpr std::size_t kAutoexecLimit = 1u << 20;

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value of a PATH line ("PATH x", "PATH=x", "SET PATH=x"), or nullopt.
std::optional<std::string_view> pathLineValue(std::string_view line) {
    line = trim(line);
    if (line.size() >= 1 && line[0] == '@') line = trim(line.substr(1));
    // The keywords stand at the front, so upper-casing the first 16 characters is enough; the
    // value itself keeps its case.
    std::string upper = win::toUpper(line.substr(0, std::min<std::size_t>(line.size(), 16)));
    if (upper.rfind("SET ", 0) == 0) {
        line = trim(line.substr(4));
        upper = win::toUpper(line.substr(0, std::min<std::size_t>(line.size(), 16)));
        if (upper.rfind("PATH", 0) != 0) return std::nullopt;
        line = trim(line.substr(4));
        // After SET the '=' is required, with blanks allowed before it: "SET PATH =C:\DOS" passes,
        // while "SET PATHX=1" stops here at the 'X'.
        if (line.empty() || line[0] != '=') return std::nullopt;
        return trim(line.substr(1));
    }
    // A bare "PATH" sets nothing and gives nullopt, so an earlier value stays. "PATH=" gives an
    // empty value, which does replace it.
    if (upper.rfind("PATH", 0) != 0 || line.size() == 4) return std::nullopt;
    char next = line[4];
    if (next != ' ' && next != '\t' && next != '=') return std::nullopt;
    line = trim(line.substr(4));
    if (!line.empty() && line[0] == '=') line = trim(line.substr(1));
    return line;
}

}  // namespace

std::optional<std::string> findInFolderNoCase(const std::string& folder, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string exact = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + std::string(name);
    struct stat st {};
    // lstat does not follow links, so a dangling link with the exact name still counts as found;
    // callers that need a real file must stat it.
    if (::lstat(exact.c_str(), &st) == 0) return std::string(name);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* d = ::readdir(dir)) {
        std::string_view entry = d->d_name;
        if (entry == "." || entry == "..") continue;
        if (win::equalsNoCase(entry, name)) {
            found = std::string(entry);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::vector<std::string> machineSearchPath() {
    std::vector<std::string> folders;
    auto add = [&](const std::string& f) {
        if (!isFolder(f)) return;
        for (const auto& have : folders)
            if (have == f) return;
        folders.push_back(f);
    };
    std::string windows = win::MachineRoot::current().windowsDir().string();
    add(windows);
    if (auto command = findInFolderNoCase(windows, "command")) add(windows + "/" + *command);

    char boot = DiskGetBootDrive();
    auto bootFolder = boot ? driveFolder(boot) : std::nullopt;
    if (!bootFolder) return folders;
    auto autoexec = findInFolderNoCase(*bootFolder, "AUTOEXEC.BAT");
    if (!autoexec) return folders;
    std::ifstream in(*bootFolder + "/" + *autoexec, std::ios::binary);
    std::string value;
    std::size_t read = 0;
    // The limit is tested before each line, so a line begun below it is still read whole.
    for (std::string line; read < kAutoexecLimit && std::getline(in, line);) {
        read += line.size() + 1;
        if (auto v = pathLineValue(line)) value = std::string(*v);  // the last PATH line holds
    }
    std::size_t pos = 0;
    // "C:\DOS;C:\UTIL" gives [0,6), then [7,14), and pos 15 ends the loop. An empty value makes
    // one pass with an empty part, which is skipped.
    while (pos <= value.size()) {
        std::size_t end = value.find(';', pos);
        if (end == std::string::npos) end = value.size();
        std::string_view part = trim(std::string_view(value).substr(pos, end - pos));
        pos = end + 1;
        if (part.empty() || part.find('%') != std::string_view::npos) continue;
        if (auto native = dosPathToNative(part)) add(*native);
    }
    return folders;
}

std::optional<std::string> ConfigSearchPath(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto& folder : machineSearchPath()) {
        auto found = findInFolderNoCase(folder, name);
        if (!found) continue;
        std::string path = folder + "/" + *found;
        struct stat st {};
        // A folder or other non-file of that name does not end the search; the next folder is
        // tried.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::nullopt;
}

}  // namespace osv::q32
