#pragma once
// The backend over a PostgreSQL server: for an enterprise database that
// several machines or Linux users share. The connection comes from the
// setting "Connection" (libpq keyword=value text); it must not hold a
// password: libpq's password file, or peer or certificate authentication,
// supplies the secret. Every call is bounded: connecting waits at most 30 s,
// a statement (lock waits included) at most 30 s.
//
// One server database holds many stores: the upper-cased file name of the
// path the caller names ("THVDUSER.DB", "OSTRIVAL.AUD", a file named on a
// command line) keys the rows, so those stay as separate as files are. The
// folder part is not used, because workstations reach the enterprise folder
// by different paths. A store exists once the console has created it.
#include <memory>
#include <string>

#include "platform/enterprise/backend.h"

namespace osv::enterprise {

// The key of the store a path names: its file name, upper-cased.
std::string postgresStoreKey(const std::string& path);

// Throws EnterpriseError when the connection text holds a password or cannot
// be parsed, the server cannot be reached, or (OpenMode::Existing) the store
// was never created.
std::unique_ptr<Backend> openPostgresBackend(const std::string& connection, const std::string& path,
                                             OpenMode mode);

}  // namespace osv::enterprise
