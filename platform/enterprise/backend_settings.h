#pragma once
// Which backend the enterprise stand-ins use, from the machine's registry:
// HKEY_LOCAL_MACHINE "Software\Quenlark\Ostrival\Enterprise\"
//   "Backend"     "SQLite" (the default) or "PostgreSQL", case ignored
//   "Connection"  the server's connection text (keyword=value pairs)
#include <memory>
#include <string>
#include <string_view>

#include "platform/enterprise/backend.h"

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

// The store at `path` with the given backend (the console's own choice, or
// the machine's settings through openBackend).
std::unique_ptr<Backend> openBackendWith(const BackendSettings& settings, const std::string& path,
                                         OpenMode mode);

}  // namespace osv::enterprise
