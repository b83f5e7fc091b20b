#pragma once
// The registry export of a build: HKEY_LOCAL_MACHINE as SYSTEM.REG and
// HKEY_USERS as USER.REG, written in process into a private folder (mode
// 0700, made with mkdtemp) as new files that follow no link. The folder and
// its files go when the object goes, on every way out of the build.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/registry.h"

namespace osv::tobrinel {

class RegistryExport {
  public:
    RegistryExport() = default;
    ~RegistryExport();
    RegistryExport(const RegistryExport&) = delete;
    RegistryExport& operator=(const RegistryExport&) = delete;

    // Makes the private folder in the temporary folder ($TMPDIR, else /tmp);
    // false when it cannot.
    bool prepare();
    // The folder, once prepared.
    const std::filesystem::path& folder() const { return folder_; }
    // The export file of a key: SYSTEM.REG or USER.REG in the folder.
    std::string fileFor(win::RegRoot root) const;
    // Writes the export of a key; false (and no file) when the key cannot be
    // exported or the file cannot be written.
    bool write(win::RegRoot root);
    // Removes the folder and everything in it.
    void remove();

  private:
    std::filesystem::path folder_;
};

}  // namespace osv::tobrinel
