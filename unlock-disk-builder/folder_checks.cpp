/*
 * Tests folder paths by their text, by stat and by their resolved form, answering false when a
 * path cannot be resolved or examined.
 */
#include "unlock-disk-builder/folder_checks.h"

#include <sys/stat.h>

#include <filesystem>

#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

namespace fs = std::filesystem;

bool samePath(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    // weakly_canonical accepts a path whose last parts do not exist yet, so a folder still to be
    // created can be compared.
    fs::path pa = fs::weakly_canonical(a, ea), pb = fs::weakly_canonical(b, eb);
    return !ea && !eb && pa == pb;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool validFolderPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.size() > kPathMax) return false;
    // Whole parts are compared: "/a/../b" is refused, "/a/..b" is accepted.
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

bool isDriveRootFolder(const std::string& folder, DriveAccess& drives) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    if (p == p.root_path()) return true;
    struct stat self {
    }, parent{};
    // A folder on another device than its parent is where a file system is mounted.
    if (::stat(p.c_str(), &self) == 0 && ::stat(p.parent_path().c_str(), &parent) == 0 &&
        self.st_dev != parent.st_dev)
        return true;  // a mount point
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (auto drive = drives.driveFolder(letter); drive && samePath(*drive, p.string())) return true;
    return false;
}

}  // namespace osv::tobrinel
