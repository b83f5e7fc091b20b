#pragma once
// The order of two report rows in a column.
#include <cstdint>

#include "audit-log-library/trelmark.h"

namespace osv::tesslor {

// Negative, zero or positive as record `a` (row key ka) sorts before, with or
// after record `b` (row key kb) in the column:
//  - User Name, Data 1, Data 2: the texts ignoring case;
//  - Activity and Status: their texts, byte by byte;
//  - Date: the moment (date and time);
//  - Time: the time of day alone, whatever the dates;
//  - any other id: equal.
// Rows equal in the column (Date and Time aside) go by their moments; rows
// equal still keep their log order (the row keys). Equal times are equal, so
// this is an ordering every sort can rely on, and rows of one time keep their
// log order.
int compareAuditRecords(const HV_AUDITINFO& a, std::int32_t ka, const HV_AUDITINFO& b, std::int32_t kb,
                        std::uint32_t columnId);

}  // namespace osv::tesslor
