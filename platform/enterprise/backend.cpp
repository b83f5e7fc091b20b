#include "platform/enterprise/backend.h"

#include "platform/enterprise/backend_settings.h"
#include "platform/enterprise/sqlite_backend.h"

namespace osv::enterprise {

std::unique_ptr<Backend> openBackend(const std::string& path, OpenMode mode) {
    const BackendSettings settings = readBackendSettings();
    switch (settings.type) {
        case BackendType::SQLite:
            return openSqliteBackend(path, mode);
        case BackendType::PostgreSQL:
            throw EnterpriseError("the PostgreSQL backend is not part of this build");
        case BackendType::Unknown:
            break;
    }
    throw EnterpriseError("unknown enterprise backend \"" + settings.typeText + "\"");
}

}  // namespace osv::enterprise
