#pragma once
// The product folder as the plug-in reads it from the registry, and the
// paths of the libraries in it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/registry.h"

namespace osv::weskalin {

// Room of a path buffer, terminator included.
inline constexpr std::size_t kPathRoom = 260;

// The string value "Directory" of HKEY_LOCAL_MACHINE\SOFTWARE\Quenlark\Ostrival.
// Nothing when the key or value is missing or empty, the value is not a
// string, or it does not fit the buffer: a shortened path would name another
// folder.
std::optional<std::string> readInstallDirectory();

// The folder a "Directory" value names, by the same rules; nothing for no
// value.
std::optional<std::string> installDirectoryFrom(const std::optional<win::RegValue>& value);

// `dir` + "/" + `fileName`, or nothing when that does not fit the buffer.
std::optional<std::string> pathInFolder(std::string_view dir, std::string_view fileName);

}  // namespace osv::weskalin
