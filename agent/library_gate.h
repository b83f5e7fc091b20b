#pragma once
// The gate around the security library: each request a worker thread serves
// holds it shared, and a restart of the library (a logon made elsewhere)
// holds it alone, so no request runs on a library that is going away.
#include <shared_mutex>

namespace osv::korvid {

std::shared_mutex& libraryGate();

}  // namespace osv::korvid
