#pragma once
// The protected folders the agent registered: each by its path and, when it
// has one, a second path of the same folder (its short form or the path
// through a substituted drive). A folder protects the files directly in it,
// not those of its subfolders. Paths are in normal form (path_names.h); the
// table is a plain value, used under its owner's lock.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace osv::driver {

struct ProtectedFolder {
    std::string first;
    std::string second;  // empty when the folder has no second path

    bool operator==(const ProtectedFolder&) const = default;
};

class ProtectedFolders {
  public:
    // Registers a folder; the same pair twice is kept once.
    void add(ProtectedFolder folder);
    // Drops every folder registered by that path, as its first or its second.
    void remove(const std::string& path);
    void clear() { folders_.clear(); }

    // Whether the path is a registered folder (by either of its paths).
    bool isFolder(const std::string& path) const;
    // The folder whose own file the path is, or null.
    const ProtectedFolder* holding(const std::string& path) const;
    // A file of a folder by the folder's second path; nothing when the file
    // is not directly in a folder's first path or that folder has no second.
    std::optional<std::string> throughSecondPath(const std::string& path) const;

    // In the order registered.
    const std::vector<ProtectedFolder>& all() const { return folders_; }

  private:
    std::vector<ProtectedFolder> folders_;
};

}  // namespace osv::driver
