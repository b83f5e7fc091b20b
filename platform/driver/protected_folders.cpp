/*
 * Finds folders by going through them in the order registered and comparing both paths of each, so
 * the first match wins; files are matched by their parent folder.
 */
#include "platform/driver/protected_folders.h"

#include <algorithm>

#include "platform/driver/path_names.h"

namespace osv::driver {

void ProtectedFolders::add(ProtectedFolder folder) {
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
        folders_.push_back(std::move(folder));
}

void ProtectedFolders::remove(const std::string& path) {
    std::erase_if(folders_, [&](const ProtectedFolder& f) { return f.first == path || f.second == path; });
}

bool ProtectedFolders::isFolder(const std::string& path) const {
    return std::any_of(folders_.begin(), folders_.end(), [&](const ProtectedFolder& f) {
        // Without the empty check, a folder with no second path would match an empty path.
        return f.first == path || (!f.second.empty() && f.second == path);
    });
}

// The result points into folders_, so it must not be used after a later add, remove or clear.
const ProtectedFolder* ProtectedFolders::holding(const std::string& path) const {
    const std::string parent = parentFolderOf(path);
    for (const auto& f : folders_)
        if (f.first == parent || (!f.second.empty() && f.second == parent)) return &f;
    return nullptr;
}

std::optional<std::string> ProtectedFolders::throughSecondPath(const std::string& path) const {
    const ProtectedFolder* f = holding(path);
    // A file named through the second path gets nothing here. With first "/a/docs" and second
    // "/b/d", "/a/docs/x" gives "/b/d/x".
    if (!f || f->second.empty() || parentFolderOf(path) != f->first) return std::nullopt;
    return f->second + "/" + leafNameOf(path);
}

}  // namespace osv::driver
