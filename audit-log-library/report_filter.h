#pragma once
// Whether a decoded record passes a report's options.
#include "audit-log-library/trelmark.h"

namespace osv::trelmark {

bool matchReportFilter(const HV_AUDITINFO& record, const RepOptStruct& options);

}  // namespace osv::trelmark
