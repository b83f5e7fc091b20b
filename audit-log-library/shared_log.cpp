#include "audit-log-library/shared_log.h"

#include "audit-log-library/audit_paths.h"

namespace osv::trelmark {

std::string sharedLogPath() { return auditPath(kLogFileName); }

}  // namespace osv::trelmark
