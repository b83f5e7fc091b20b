#pragma once
// What a report shows of a record in each column.
#include <cstdint>
#include <string>
#include <string_view>

#include "audit-log-library/trelmark.h"

namespace osv::tesslor {

// The text of one column of a record: the user name and data texts as
// stored, the activity and status texts, the date and the time (hours and
// minutes) in the regional formats. Empty for an id that is no column.
std::string cellText(const HV_AUDITINFO& record, std::uint32_t columnId);

// The texts of a record's fields, bounded by their fields even when a
// terminator is missing.
std::string_view userOf(const HV_AUDITINFO& record);
std::string_view data1Of(const HV_AUDITINFO& record);
std::string_view data2Of(const HV_AUDITINFO& record);

// The date and the time as the report shows them.
std::string dateText(const DATE_REC& date);
std::string timeText(const TIME_REC& time);

}  // namespace osv::tesslor
