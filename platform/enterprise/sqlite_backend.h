#pragma once
// The backend over one SQLite file: the default, for the machine roots of
// one machine. The file and its journal files are created mode 0600 and kept
// in WAL mode, so readers never wait for a writer; every write is one
// immediate transaction with full sync. SQLite on a network share is not safe:
// a store several machines share needs the server backend.
#include <memory>
#include <string>

#include "platform/enterprise/backend.h"

namespace osv::enterprise {

// Throws EnterpriseError when the file cannot be opened (in OpenMode::Existing
// also when it is missing) or is not a database.
std::unique_ptr<Backend> openSqliteBackend(const std::string& path, OpenMode mode);

}  // namespace osv::enterprise
