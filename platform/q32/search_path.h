#pragma once
// The machine's program search path, as DOS and Windows programs of the
// machine see it: the Windows folder, its command/ folder, then the folders
// of the PATH line of the boot drive's AUTOEXEC.BAT ("PATH C:\DOS;C:\UTIL" or
// "SET PATH=..."), mapped through the drive table. The Linux PATH is never
// used.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

// The folders searched, in order, that exist.
OSV_Q32_API std::vector<std::string> machineSearchPath();

// A file name searched along machineSearchPath(), case ignored: the full path
// of the first match, or nullopt. A name with a '/' is not searched.
OSV_Q32_API std::optional<std::string> ConfigSearchPath(std::string_view name);

// A name found in a folder, case ignored: the exact name first, then the
// first entry equal to it ignoring case. nullopt when the folder holds none.
OSV_Q32_API std::optional<std::string> findInFolderNoCase(const std::string& folder, std::string_view name);

}  // namespace osv::q32
