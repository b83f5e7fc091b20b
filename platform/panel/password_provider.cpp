/*
 * Loads a plug-in by product folder or by file path and turns its two exports into calls; both
 * factories return null unless a library was loaded, so a provider starts out holding one.
 */
#include "platform/panel/password_provider.h"

#include <string>

namespace osv::panel {

namespace {

using ChangeFn = std::int32_t(std::uint32_t);
using StatusFn = std::int32_t(std::int32_t);

}  // namespace

std::unique_ptr<PasswordProvider> PasswordProvider::fromProductFolder(const std::filesystem::path& folder) {
    std::unique_ptr<win::Library> library = win::Library::load(folder, "WESKALIN.DLL");
    if (!library) return nullptr;
    return std::unique_ptr<PasswordProvider>(new PasswordProvider(std::move(library)));
}

std::unique_ptr<PasswordProvider> PasswordProvider::fromPath(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    constexpr std::string_view kPrefix = "lib";
    constexpr std::string_view kSuffix = ".so";
    // At least one character must stand between prefix and suffix: "lib.so" has 6, which is not
    // more than 3 + 3, and is refused.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return nullptr;
    // "libweskalin.so" has 14 characters, so 14 - 3 - 3 = 8 are taken from position 3: "weskalin".
    const std::string base = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
    if (ec) return nullptr;
    std::unique_ptr<win::Library> library = win::Library::load(folder, base);
    // The loader matches without regard to case; the named file or nothing.
    if (!library || library->path().filename() != name) return nullptr;
    return std::unique_ptr<PasswordProvider>(new PasswordProvider(std::move(library)));
}

std::optional<std::int32_t> PasswordProvider::changePassword(std::uint32_t window) const {
    // Looked up by name at each call; a missing export gives nullopt, which stays distinct from an
    // answer of 0.
    auto* change = library_->function<ChangeFn>("PPChangePasswordHwnd");
    if (!change) return std::nullopt;
    return change(window);
}

std::optional<std::int32_t> PasswordProvider::passwordStatus(std::int32_t code) const {
    auto* status = library_->function<StatusFn>("PPGetPasswordStatus");
    if (!status) return std::nullopt;
    return status(code);
}

}  // namespace osv::panel
