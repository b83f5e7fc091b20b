#pragma once
// Where the builder finds an item's file, stopping at the first that exists:
//   1. the path as given, made full: a relative name is taken from the
//      product folder (never from the current folder);
//   2. the name along the machine's search path (platform/q32/search_path.h);
//   3. the name in the root of the real boot drive, where the machine's
//      AUTOEXEC.BAT and then CONFIG.SYS lie;
//   4. the host drive of a compressed drive (the machine has none);
//   5. for a name ending in ".EXE", all of the above for the name with ".COM".
// Names are found ignoring case. Only regular files count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace osv::tobrinel {

// The full path of the file, or nullopt.
std::optional<std::string> resolveItemPath(std::string_view name);

// The length of a regular file, or nullopt when it is missing or not a file.
// Files larger than 4 GB count as 0x40000000 bytes.
std::optional<std::uint32_t> fileLength(const std::string& path);

// The product folder (where TOBRINEL.INI and the programs lie): the machine
// root's product folder.
std::string productFolder();

}  // namespace osv::tobrinel
