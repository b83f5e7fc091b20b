#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/export.h"
#include "platform/win/registry.h"

namespace osv::win {

// The text REGEDIT /E writes for a key and everything below it: the
// "REGEDIT4" header, one "[HKEY_...\Key]" section per key (parents before
// children, subkeys in the order the registry lists them) with its values,
// a blank line after each section, CRLF line ends. Sections name the root as
// it was asked for (HKEY_CURRENT_USER stays HKEY_CURRENT_USER) and each key
// by its stored spelling. nullopt when the key does not exist. A name that
// no export line can carry (a line break or a zero byte, which the registry
// refuses but a store from elsewhere may hold) throws RegistryError BadName.
OSV_WIN_API std::optional<std::string> exportRegedit4(RegRoot root, std::string_view path = {});

// Writes the export to `file`, replacing it whole (replaceFileDurably: a
// failed write leaves the file as it was); false (and no file written) when
// the key does not exist. Throws std::system_error when the file cannot be
// written.
OSV_WIN_API bool exportRegedit4File(RegRoot root, std::string_view path, const std::filesystem::path& file);

// One value as an export line: "name"="text", "name"=dword:0000002a,
// "name"=hex:01,02 (wrapped with "\" before column 80), @= for the default
// value. Without the line end.
OSV_WIN_API std::string formatRegedit4Value(const RegValue& value);

}  // namespace osv::win
