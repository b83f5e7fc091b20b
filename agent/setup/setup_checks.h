#pragma once
// What the set-up program checks before it changes anything: the primary
// user's name and password as typed, the folder to protect, and the
// installation block it hands the security library.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/secure_memory.h"

namespace osv::setup {

// The longest name the installation block and the logon request hold with
// their terminator (100-byte fields).
constexpr std::size_t kMaxNameBytes = 99;
// The longest password the 256-byte fields hold.
constexpr std::size_t kMaxPasswordBytes = 255;
// A protected folder's path, as the folder list keeps it.
constexpr std::size_t kMaxFolderBytes = 260;

// Why the name cannot be the primary user's, or empty when it can. Names of
// the library's own users are refused: the installation would fail to add
// the primary user and go on without one.
std::string primaryNameProblem(std::string_view name);

// Why the password cannot be set (empty, too short for the workstation's
// rules, too long, or not the same as the confirmation), or empty.
std::string newPasswordProblem(std::string_view password, std::string_view confirmation,
                               std::size_t minLength);

// The folder to protect: `given` (relative to `cwd`) or <home>/Protected,
// absolute and in normal form without a trailing slash; or why not. Nothing
// in the machine root: the agent would encrypt the workstation's own files.
struct FolderChoice {
    std::filesystem::path path;
    std::string problem;
};
FolderChoice chooseFolder(const std::optional<std::string>& given, const std::string& home,
                          const std::filesystem::path& cwd, const std::filesystem::path& machineRoot);

// Why other users may enter an existing folder (its mode lets its group or
// others search it), said for the person protecting it; nothing for a folder
// only its owner may enter, or one that is not there.
std::optional<std::string> folderOpenToOthers(const std::filesystem::path& folder);

// The re-encryption delay in seconds as typed (0 to 86400), or nullopt.
std::optional<std::uint32_t> parseDelay(std::string_view text);

// The installation block for a workstation of one created primary user with
// every right, the default password rules, auditing on, no enterprise, and
// the library's directories in the machine root.
struct InstallRequest {
    std::string name;
    std::string_view password;
    std::filesystem::path databaseDir;
    std::filesystem::path productDir;
};
win::SecureBytes installationBlock(const InstallRequest& request);

}  // namespace osv::setup
