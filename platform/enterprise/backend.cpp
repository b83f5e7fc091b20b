/*
 * Picks the backend that the settings name and opens the store with it, either from settings given
 * by the caller or from those read from the registry at each call.
 */
#include "platform/enterprise/backend.h"

#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/postgresql_backend.h"
#include "platform/enterprise/sqlite_backend.h"

namespace osv::enterprise {

std::unique_ptr<Backend> openBackendWith(const BackendSettings& settings, const std::string& path,
                                         OpenMode mode) {
    switch (settings.type) {
        case BackendType::SQLite:
            return openSqliteBackend(path, mode);
        case BackendType::PostgreSQL:
            return openPostgresBackend(settings.connection, path, mode);
        case BackendType::Unknown:
            break;
    }
    // Reached for Unknown, so that a misspelt setting stops here, with its stored text in the
    // message.
    throw EnterpriseError("unknown enterprise backend \"" + settings.typeText + "\"");
}

std::unique_ptr<Backend> openBackend(const std::string& path, OpenMode mode) {
    return openBackendWith(readBackendSettings(), path, mode);
}

}  // namespace osv::enterprise
