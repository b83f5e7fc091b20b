#pragma once
// The library's settings in the registry, all strings under
// HKEY_LOCAL_MACHINE:
//   "Software\Quenlark\Ostrival\KVX\"         "Product"    folder of the user, configuration,
//                                                           history and delete-list databases
//                                                           (default "C:\")
//                                             "Root"       folder of the mini database, the audit
//                                                           log and the agent's files (default "C:\")
//                                             "LabelInfo"  text of new file labels (default string 1503)
//   "Software\Quenlark\Ostrival\Enterprise\"  "ConsoleDB"  the enterprise console's user database
//                                                           (written by the installer; default empty)
// "C:\" is the boot drive; here the machine root's boot folder. Folder values
// end in '/', and file names are appended to them.
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/registry.h"

namespace osv::kvx {

inline constexpr std::string_view kSettingsKey = "Software\\Quenlark\\Ostrival\\KVX\\";
inline constexpr std::string_view kEnterpriseKey = "Software\\Quenlark\\Ostrival\\Enterprise\\";
// Values are read into a buffer of this many bytes: a longer one (with its
// terminator) cannot be read.
constexpr std::size_t kSettingRoom = 300;

// Opens the key with full access, creating it when missing; nullopt when even
// that fails.
std::optional<win::Registry> openSettingsKey(std::string_view key);

// nullopt when the key cannot be opened; otherwise the value, or `fallback`
// when it is missing, not a string or too long for the buffer.
std::optional<std::string> readSetting(std::string_view key, std::string_view value,
                                       std::string_view fallback);

// Writes the value as a string; nothing when the key cannot be opened.
void writeSetting(std::string_view key, std::string_view value, std::string_view text);

// The folder a directory setting falls back to: the boot drive's root, which
// is the machine root's boot folder, with its trailing '/'.
std::string defaultDirectorySetting();

}  // namespace osv::kvx
