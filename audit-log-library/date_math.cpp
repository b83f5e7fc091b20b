/*
 * Turns three-byte dates into day counts and back through std::chrono, and orders moments by those
 * counts. dayNumber does not test its input, so isValidDate has to come first, as it does in
 * compareMoments.
 */
#include "audit-log-library/date_math.h"

#include <chrono>

namespace osv::trelmark {
namespace chr = std::chrono;

namespace {

constexpr chr::sys_days kDayZero = chr::year{kBaseYear} / chr::January / 1;

int secondsOfDay(const TIME_REC& t) {
    return t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

int daysInMonth(int fullYear, int month) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return isLeap(fullYear) ? 29 : 28;
        default:
            return 31;
    }
}

bool isValidDate(const DATE_REC& date) {
    const int year = kBaseYear + date.year;
    if (year > kLastYear || date.month < 1 || date.month > 12) return false;
    return date.day >= 1 && date.day <= daysInMonth(year, date.month);
}

std::int64_t dayNumber(const DATE_REC& date) {
    const chr::sys_days day = chr::year{kBaseYear + date.year} / chr::month{date.month} / chr::day{date.day};
    return (day - kDayZero).count();
}

std::optional<DATE_REC> dateFromDayNumber(std::int64_t days) {
    // Day 0 is 1900-01-01 and day 31 is 1900-02-01. The range is tested before the fields are
    // narrowed to bytes.
    const std::int64_t last = dayNumber(DATE_REC{12, 31, kLastYear - kBaseYear});
    if (days < 0 || days > last) return std::nullopt;
    const chr::year_month_day ymd{kDayZero + chr::days{days}};
    return DATE_REC{static_cast<std::uint8_t>(unsigned(ymd.month())),
                    static_cast<std::uint8_t>(unsigned(ymd.day())),
                    static_cast<std::uint8_t>(int(ymd.year()) - kBaseYear)};
}

int compareMoments(const DATE_REC& date1, const TIME_REC& time1, const DATE_REC& date2,
                   const TIME_REC& time2) {
    // Valid dates move up by one, so 1900-01-01 counts as 1 and still sorts after an invalid date,
    // which counts as 0. Two invalid dates tie here and are ordered by their times alone.
    const std::int64_t d1 = isValidDate(date1) ? dayNumber(date1) + 1 : 0;
    const std::int64_t d2 = isValidDate(date2) ? dayNumber(date2) + 1 : 0;
    if (d1 != d2) return d1 > d2 ? 1 : -1;
    const int s1 = secondsOfDay(time1), s2 = secondsOfDay(time2);
    return s1 > s2 ? 1 : (s1 < s2 ? -1 : 0);
}

}  // namespace osv::trelmark
