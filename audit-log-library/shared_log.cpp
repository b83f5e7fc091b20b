/*
 * Takes the log path while holding the buffer mutex, and computes it instead when there is no
 * state, the mutex is not had in ten seconds or the path is empty.
 */
#include "audit-log-library/shared_log.h"

#include "audit-log-library/audit_paths.h"
#include "audit-log-library/shared_section.h"

namespace osv::trelmark {

std::string sharedLogPath() {
    if (AuditState* state = auditState()) {
        MutexHold buffer(state->bufferMutex(), std::chrono::milliseconds(10000));
        if (buffer.owned()) {
            std::string path = state->section().logPath();
            if (!path.empty()) return path;
        }
    }
    return auditPath(kLogFileName);
}

}  // namespace osv::trelmark
