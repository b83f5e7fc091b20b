// CTrelmark's life and its writing side.
#include "audit-log-library/trelmark.h"

#include "audit-log-library/log_protection.h"
#include "audit-log-library/shared_log.h"

using namespace osv::trelmark;

CTrelmark::CTrelmark() = default;

CTrelmark::~CTrelmark() {
    CloseFile();
    if (protectionLifted_) restoreLogProtection(sharedLogPath());
}
