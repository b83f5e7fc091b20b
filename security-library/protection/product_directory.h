#pragma once
// The product's registry key and the product directory, where the library
// keeps the agent's files (the folder list, the never lists).
#include <optional>
#include <string>
#include <string_view>

namespace osv::kvx {

// HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kProductKey = "SOFTWARE\\Quenlark\\Ostrival";
inline constexpr std::string_view kProductDirectoryValue = "Directory";
// Room of the caller's buffer for the directory, terminator included.
inline constexpr std::size_t kProductDirectoryRoom = 260;

// The product directory, or nothing after the message box that says why
// (the key cannot be opened, or its "Directory" value cannot be read or does
// not fit the 260-byte buffer).
std::optional<std::string> productDirectory();

}  // namespace osv::kvx
