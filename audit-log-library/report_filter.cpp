/*
 * Passes a record when its code's categories share a bit with the report's flags, its user matches
 * if one user is asked for, and its moment lies between start and end, both included.
 */
#include "audit-log-library/report_filter.h"

#include <cstring>
#include <string_view>

#include "audit-log-library/date_math.h"
#include "audit-log-library/event_codes.h"

namespace osv::trelmark {

bool matchReportFilter(const HV_AUDITINFO& record, const RepOptStruct& options) {
    if ((eventCode(record.code).categories & options.flags) == 0) return false;
    if (options.flags & TRELMARK_REPORT_ONE_USER) {
        // The length is bounded because a name may fill the field without a NUL.
        const std::string_view user(record.user, strnlen(record.user, sizeof record.user));
        if (user != options.userName) return false;
    }
    return compareMoments(record.date, record.time, options.startDate, options.startTime) >= 0 &&
           compareMoments(record.date, record.time, options.endDate, options.endTime) <= 0;
}

}  // namespace osv::trelmark
