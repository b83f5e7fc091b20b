#pragma once
// A password-provider plug-in as the Passwords panel holds it: loaded by
// full path for the life of the panel, unloaded when the panel closes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/win/library.h"

namespace osv::panel {

class PasswordProvider {
  public:
    // The plug-in "WESKALIN.DLL" of the product folder.
    static std::unique_ptr<PasswordProvider> fromProductFolder(const std::filesystem::path& folder);
    // A plug-in named by path; its file name is lib<name>.so, as every
    // library of the system is named.
    static std::unique_ptr<PasswordProvider> fromPath(const std::filesystem::path& file);

    // The plug-in's answers; nothing when it lacks the export.
    std::optional<std::int32_t> changePassword(std::uint32_t window) const;
    std::optional<std::int32_t> passwordStatus(std::int32_t code) const;

    const std::filesystem::path& path() const { return library_->path(); }

  private:
    explicit PasswordProvider(std::unique_ptr<win::Library> library) : library_(std::move(library)) {}
    std::unique_ptr<win::Library> library_;
};

}  // namespace osv::panel
