/*
 * Reads the backend choice from the registry, starting from defaults that stand wherever a value
 * is missing.
 */
#include "platform/enterprise/backend_settings.h"

#include "platform/win/registry.h"
#include "platform/win/text.h"

namespace osv::enterprise {

BackendType parseBackendType(std::string_view text) {
    // An empty value counts as the default, just like a missing one.
    if (text.empty() || win::equalsNoCase(text, "SQLite")) return BackendType::SQLite;
    if (win::equalsNoCase(text, "PostgreSQL")) return BackendType::PostgreSQL;
    return BackendType::Unknown;
}

BackendSettings readBackendSettings() {
    BackendSettings out;
    const auto key = win::Registry::open(win::RegRoot::LocalMachine, kEnterpriseKey);
    if (!key) return out;
    if (const auto type = key->readString("Backend")) {
        // The text is kept as stored because Unknown alone could not say what was written there.
        out.typeText = *type;
        out.type = parseBackendType(*type);
    }
    if (const auto connection = key->readString("Connection")) out.connection = *connection;
    return out;
}

}  // namespace osv::enterprise
