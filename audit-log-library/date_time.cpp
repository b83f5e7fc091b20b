// The exported date and time helpers.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "audit-log-library/date_math.h"
#include "audit-log-library/regional_settings.h"
#include "audit-log-library/trelmark.h"
#include "platform/win/text.h"

using namespace osv::trelmark;

namespace {

// Two-digit years typed into the parser: 80-99 are 1980-1999, 00-79 are
// 2000-2079. No audit record is older than 1980, so the window loses nothing
// the log can hold.
constexpr int kTwoDigitPivot = 80;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads a run of digits; large values saturate rather than overflow.
long readNumber(const char*& p) {
    long value = 0;
    while (isDigit(*p)) {
        if (value < 1000000) value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

void skipToDigit(const char*& p) {
    while (*p && !isDigit(*p)) ++p;
}

// The rest of the text without leading and trailing blanks.
std::string_view remainder(const char* p) {
    while (isBlank(*p)) ++p;
    std::string_view rest(p);
    while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
    return rest;
}

// Applies a morning or afternoon suffix to the hour; false when the text is
// neither.
bool applySuffix(std::string_view text, const DATETIME_INFO& info, long& hour) {
    if (text.empty()) return false;
    if (osv::win::equalsNoCase(text, info.amSuffix)) {
        if (hour == 12) hour = 0;
        return true;
    }
    if (osv::win::equalsNoCase(text, info.pmSuffix)) {
        if (hour < 12) hour += 12;
        return true;
    }
    return false;
}

int finishTime(long hour, long minute, long second, TIME_REC* time) {
    if (hour == 24) hour = 0;
    if (hour >= 24 || minute >= 60 || second >= 60) return 0;
    *time = TIME_REC{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second)};
    return 1;
}

// Texts go into the caller's room, which the header fixes.
void copyOut(char* text, std::size_t room, const std::string& out) {
    const std::size_t n = std::min(out.size(), room - 1);
    std::memcpy(text, out.data(), n);
    text[n] = '\0';
}

// The year byte of a typed year.
int yearByteOfTyped(long typed) {
    long full = typed;
    if (typed < 100) full = typed < kTwoDigitPivot ? 2000 + typed : 1900 + typed;
    if (full < kBaseYear || full > kLastYear) return -1;
    return static_cast<int>(full - kBaseYear);
}

}  // namespace

extern "C" {

int DateTimeInit(void) {
    try {
        setRegionalSettings(readRegionalSettings(systemIntlSection()));
        return 1;
    } catch (const std::exception&) {
        return 0;  // no machine to read the settings of: the block stays as it was
    }
}

int DateTimeGetInfo(DATETIME_INFO* info) {
    if (!info) return 0;
    *info = regionalSettings();
    return 1;
}

int DateSerialize(const DATE_REC* date) {
    if (!date) return 0;
    const int fullYear = date->year + kBaseYear;
    const int century = fullYear / 100;
    const int shortYear = fullYear % 100;
    if (fullYear > kLastYear || date->month < 1 || date->month > 12) return 0;
    const bool leap = shortYear != 0 ? shortYear % 4 == 0 : century % 4 == 0;
    const int e = date->month >= 3 ? 0 : (leap ? 1 : 2);
    if (date->day == 0 || date->day > daysInMonth(fullYear, date->month)) return 0;
    return date->day + e + date->month * 305600 / 10000 + (fullYear - 1899) * 3652501 / 10000;
}

uint8_t DateDayOfWeek(const DATE_REC* date) {
    // The serial skips and repeats days at some year ends, so the weekday comes
    // from the true day count: 1900-01-01 was a Monday.
    if (!date || !isValidDate(*date)) return 2;
    return static_cast<uint8_t>((dayNumber(*date) + 1) % 7);
}

uint8_t DateDaysInMonth(uint8_t year, uint8_t month) {
    return static_cast<uint8_t>(daysInMonth(kBaseYear + year, month));
}

int DateDaysAdd(DATE_REC* date, int32_t days) {
    if (!date || !isValidDate(*date)) return 0;
    if (days == 0) return 1;
    const auto result = dateFromDayNumber(dayNumber(*date) + days);
    if (!result) return 0;
    *date = *result;
    return 1;
}

int DateTimeCompare(const DATE_REC* date1, const TIME_REC* time1, const DATE_REC* date2,
                    const TIME_REC* time2) {
    if (!date1 || !time1 || !date2 || !time2) return 0;
    return compareMoments(*date1, *time1, *date2, *time2);
}

int DateTimeDuration(const DATE_REC* date1, const TIME_REC* time1, const DATE_REC* date2,
                     const TIME_REC* time2, DURATION_REC* duration) {
    if (!date1 || !time1 || !date2 || !time2 || !duration) return 0;
    const int order = compareMoments(*date1, *time1, *date2, *time2);
    const bool firstLater = order > 0;
    const DATE_REC& laterDate = firstLater ? *date1 : *date2;
    const TIME_REC& laterTime = firstLater ? *time1 : *time2;
    const DATE_REC& earlierDate = firstLater ? *date2 : *date1;
    const TIME_REC& earlierTime = firstLater ? *time2 : *time1;
    const std::int64_t dayDiff = (isValidDate(laterDate) ? dayNumber(laterDate) + 1 : 0) -
                                 (isValidDate(earlierDate) ? dayNumber(earlierDate) + 1 : 0);
    std::int64_t days = dayDiff < 2 ? 0 : dayDiff - 1;
    long later = laterTime.hour * 3600L + laterTime.minute * 60L + laterTime.second;
    const long earlier = earlierTime.hour * 3600L + earlierTime.minute * 60L + earlierTime.second;
    if (later < earlier)
        later += 86400;
    else if (dayDiff != 0)
        ++days;
    const long seconds = later - earlier;
    duration->days = static_cast<int16_t>(std::min<std::int64_t>(days, INT16_MAX));
    duration->hours = static_cast<uint8_t>(seconds % 86400 / 3600);
    duration->minutes = static_cast<uint8_t>(seconds % 3600 / 60);
    duration->seconds = static_cast<uint8_t>(seconds % 60);
    return order;
}

int DateTimeFormatDate(const DATE_REC* date, char* text) {
    if (!text) return 0;
    text[0] = '\0';
    if (!date || DateSerialize(date) == 0) return 0;
    const DATETIME_INFO info = regionalSettings();
    const int year = date->year % 100;
    int a, b, c;
    switch (info.dateOrder) {
        case 0:
            a = date->month, b = date->day, c = year;
            break;
        case 1:
            a = date->day, b = date->month, c = year;
            break;
        case 2:
            a = year, b = date->month, c = date->day;
            break;
        default:
            return 0;
    }
    const std::string out =
        std::to_string(a) + info.dateSep + std::to_string(b) + info.dateSep + std::to_string(c);
    copyOut(text, TRELMARK_DATE_TEXT_SIZE, out);
    return 1;
}

int DateTimeFormatTime(const TIME_REC* time, char* text, int withSeconds) {
    if (!text) return 0;
    text[0] = '\0';
    if (!time) return 0;
    int hour = time->hour == 24 ? 0 : time->hour;
    if (hour > 23 || time->minute >= 60 || time->second >= 60) return 0;
    const DATETIME_INFO info = regionalSettings();
    const char* suffix;
    if (info.clock24) {
        suffix = info.pmSuffix;
    } else if (hour >= 12) {
        suffix = info.pmSuffix;
        if (hour > 12) hour -= 12;
    } else {
        suffix = info.amSuffix;
        if (hour == 0) hour = 12;
    }
    // The hour without or with a leading zero; minutes and seconds always two digits.
    auto two = [](int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
    std::string out = info.leadingZero ? two(hour) : std::to_string(hour);
    out += info.timeSep + two(time->minute);
    if (withSeconds) out += info.timeSep + two(time->second);
    out += suffix;
    copyOut(text, TRELMARK_TIME_TEXT_SIZE, out);
    return 1;
}

int DateTimeParseDate(const char* text, DATE_REC* date) {
    if (!text || !date) return 0;
    // Each number is the run of digits after what is not a digit; a number
    // that is not there reads as 0 (so "1/2" is January 2 of the year 0).
    long numbers[3];
    const char* p = text;
    for (long& n : numbers) {
        skipToDigit(p);
        n = readNumber(p);
    }
    long month, day, year;
    switch (regionalSettings().dateOrder) {
        case 0:
            month = numbers[0], day = numbers[1], year = numbers[2];
            break;
        case 1:
            day = numbers[0], month = numbers[1], year = numbers[2];
            break;
        case 2:
            year = numbers[0], month = numbers[1], day = numbers[2];
            break;
        default:
            return 0;
    }
    const int yearByte = yearByteOfTyped(year);
    if (yearByte < 0 || month > 12 || day > 31) return 0;
    const DATE_REC parsed{static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                          static_cast<uint8_t>(yearByte)};
    if (DateSerialize(&parsed) == 0) return 0;
    *date = parsed;
    return 1;
}

int DateTimeParseTime(const char* text, TIME_REC* time) {
    if (!text || !time) return 0;
    const DATETIME_INFO info = regionalSettings();
    long hour = 0, minute = 0, second = 0;
    // A text without digits reads as midnight: each number that is not there
    // is 0.
    const char* p = text;
    skipToDigit(p);
    hour = readNumber(p);
    if (!info.clock24 && applySuffix(remainder(p), info, hour)) return finishTime(hour, minute, second, time);

    skipToDigit(p);
    minute = readNumber(p);
    if (!info.clock24 && applySuffix(remainder(p), info, hour)) return finishTime(hour, minute, second, time);

    // What follows the minutes up to the next digit is passed over; only text
    // after the seconds must be a suffix.
    skipToDigit(p);
    second = readNumber(p);
    if (!info.clock24) {
        const std::string_view rest = remainder(p);
        if (!rest.empty() && !applySuffix(rest, info, hour)) return 0;
    }
    return finishTime(hour, minute, second, time);
}

int DateTimeParseDuration(const char* text, DURATION_REC* duration) {
    if (!duration) return 0;
    *duration = DURATION_REC{};
    if (!text || !*text) return 0;
    // Numbers are taken from the end: seconds, minutes, hours, days.
    long values[4] = {0, 0, 0, 0};
    int count = 0;
    const char* end = text + std::strlen(text);
    while (count < 4) {
        while (end > text && !isDigit(end[-1])) --end;
        if (end == text) break;
        const char* start = end;
        while (start > text && isDigit(start[-1])) --start;
        const char* p = start;
        values[count++] = readNumber(p);
        end = start;
    }
    if (values[0] > 255 || values[1] > 255 || values[2] > 255 || values[3] > 32767) return 0;
    duration->seconds = static_cast<uint8_t>(values[0]);
    duration->minutes = static_cast<uint8_t>(values[1]);
    duration->hours = static_cast<uint8_t>(values[2]);
    duration->days = static_cast<int16_t>(values[3]);
    return 1;
}

int DateTimeAddDuration(DATE_REC* date, TIME_REC* time, const DURATION_REC* duration) {
    if (!date || !time || !duration) return 0;
    if (time->second > 60 || time->minute > 60 || time->hour > 24 || !isValidDate(*date)) return 0;
    // Carried through a plain second count, so that months of any length,
    // leap days and year ends come out right.
    const std::int64_t start =
        dayNumber(*date) * 86400 + time->hour * 3600 + time->minute * 60 + time->second;
    const std::int64_t total = start + std::int64_t(duration->days) * 86400 + duration->hours * 3600 +
                               duration->minutes * 60 + duration->seconds;
    if (total < 0) return 0;
    const auto newDate = dateFromDayNumber(total / 86400);
    if (!newDate) return 0;
    const std::int64_t secs = total % 86400;
    *date = *newDate;
    *time = TIME_REC{static_cast<uint8_t>(secs / 3600), static_cast<uint8_t>(secs % 3600 / 60),
                     static_cast<uint8_t>(secs % 60)};
    return 1;
}

uint32_t WexUtil_TimeToDWORD(const TIME_REC* time) {
    if (!time) return 0;
    return uint32_t(time->hour) << 24 | uint32_t(time->minute) << 16 | uint32_t(time->second) << 8;
}

int IsLeapYear(int year) {
    return isLeap(year) ? 1 : 0;
}

}  // extern "C"
