#pragma once
// Programs of the product folder: the REG_SZ "Directory" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Quenlark\Ostrival names it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace osv::mirka {

// The folder joined with the file name by '/'; nullopt when the folder is not
// recorded. The bare name is never returned: it would be looked up on PATH
// and start whatever program of that name comes first there.
std::optional<std::filesystem::path> BuildProductPath(std::string_view fileName);

// Starts a program of the product folder with no arguments (its handles are
// let go at once). False when the folder is unknown or the start failed.
bool startProductProgram(std::string_view fileName);

}  // namespace osv::mirka
