#pragma once
#include <optional>
#include <string>

namespace osv::trelmark {

// Name of the log file and of the boot-time audit file.
inline constexpr const char* kLogFileName = "__AUDIT.OLG";
inline constexpr const char* kBootLogFileName = "__BOOTLK.LOG";

// The library's key below HKEY_LOCAL_MACHINE.
inline constexpr const char* kLibraryKey = "Software\\Quenlark\\Ostrival\\KVX";

// The folder the registry value "Root" names, if it can be read.
std::optional<std::string> installedRoot();

// The folder of the log files: "Root", else the boot drive's root; always
// ends with '/'.
std::string auditFolder();

// The log file's path, or "" when it would not fit TRELMARK_PATH_SIZE.
std::string auditPath(const std::string& fileName);

}  // namespace osv::trelmark
