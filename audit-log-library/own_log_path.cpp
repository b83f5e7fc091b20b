/*
 * Prefers the path kept by this process's audit state and computes it afresh when there is no
 * state or its path is empty.
 */
#include "audit-log-library/own_log_path.h"

#include "audit-log-library/audit_paths.h"
#include "audit-log-library/shared_section.h"

namespace osv::trelmark {

std::string ownLogPath() {
    if (AuditState* state = auditState()) {
        std::string path = state->logPath();
        if (!path.empty()) return path;
    }
    return auditPath(kLogFileName);
}

}  // namespace osv::trelmark
