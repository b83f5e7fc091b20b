#pragma once
// Which backend the enterprise stand-ins use, from the machine's registry:
// HKEY_LOCAL_MACHINE "Software\Quenlark\Ostrival\Enterprise\"
//   "Backend"     "SQLite" (the default) or "PostgreSQL", case ignored
//   "Connection"  the server's connection text (keyword=value pairs)
#include <string>
#include <string_view>

namespace osv::enterprise {

inline constexpr std::string_view kEnterpriseKey = "Software\\Quenlark\\Ostrival\\Enterprise\\";

enum class BackendType { SQLite, PostgreSQL, Unknown };

struct BackendSettings {
    BackendType type = BackendType::SQLite;
    std::string typeText;  // as stored, for the message when it names no backend
    std::string connection;
};

// A missing value or key means the default; a string of another name gives
// Unknown, never a silent fallback to a different store.
BackendSettings readBackendSettings();

BackendType parseBackendType(std::string_view text);

}  // namespace osv::enterprise
