#pragma once
// Calendar arithmetic over the library's three-byte dates. The year byte is
// year - 1900 everywhere in the library, so 1900-2098 are the valid years and
// dates from 2000 on sort after those of the 1900s.
#include <cstdint>
#include <optional>

#include "audit-log-library/trelmark.h"

namespace osv::trelmark {

constexpr int kBaseYear = 1900;
constexpr int kLastYear = 2098;

constexpr bool isLeap(int fullYear) {
    return (fullYear % 4 == 0 && fullYear % 100 != 0) || fullYear % 400 == 0;
}

// 28-31; 31 for a month outside 1-12.
int daysInMonth(int fullYear, int month);

// A date whose year lies in 1900-2098 and whose month and day exist.
bool isValidDate(const DATE_REC& date);

// Days since 1900-01-01 (0 for that day); the date must be valid.
std::int64_t dayNumber(const DATE_REC& date);

// The date of a day number, when it lies in 1900-2098.
std::optional<DATE_REC> dateFromDayNumber(std::int64_t days);

// Orders moments: invalid dates first (as their serial 0 does), then by day,
// then by the time of day. 1, 0 or -1.
int compareMoments(const DATE_REC& date1, const TIME_REC& time1, const DATE_REC& date2,
                   const TIME_REC& time2);

}  // namespace osv::trelmark
