/*
 * Converts between file times, calendar fields and packed DOS words. Both directions pass through
 * CivilTime and the same validity check, and the C library applies the process's time zone on the
 * way to or from a file time.
 */
#include "platform/win/dos_time.h"

namespace osv::win {

namespace {

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool isRealTime(const CivilTime& t) {
    // The month is tested before the day because daysInMonth uses it as a table index.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month) &&
           t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

}  // namespace

std::optional<DosDateTime> packDosDateTime(const CivilTime& t) {
    // The year has seven bits, so 1980 + 127 = 2107 is the last that fits.
    if (t.year < 1980 || t.year > 2107 || !isRealTime(t)) return std::nullopt;
    DosDateTime d;
    // 2024-03-15 packs as 44, 3 and 15, giving 0x586F; 13:45:31 gives 0x6DAF and unpacks as
    // 13:45:30.
    d.date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    d.time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    return d;
}

std::optional<CivilTime> unpackDosDateTime(DosDateTime d) {
    CivilTime t;
    t.year = 1980 + (d.date >> 9);
    t.month = (d.date >> 5) & 0x0F;
    t.day = d.date & 0x1F;
    t.hour = d.time >> 11;
    t.minute = (d.time >> 5) & 0x3F;
    // Five bits can hold up to 31, so 60 and 62 can come out here; isRealTime rejects them.
    t.second = (d.time & 0x1F) * 2;
    if (!isRealTime(t)) return std::nullopt;
    return t;
}

std::optional<DosDateTime> dosDateTimeFromFileTime(FileTime ft) {
    timespec ts = timespecFromFileTime(ft);
    struct tm tm {};
    if (!::localtime_r(&ts.tv_sec, &tm)) return std::nullopt;
    return packDosDateTime(
        CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::optional<FileTime> fileTimeFromDosDateTime(DosDateTime d) {
    std::optional<CivilTime> t = unpackDosDateTime(d);
    if (!t) return std::nullopt;
    struct tm tm {};
    tm.tm_year = t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    tm.tm_isdst = -1;
    time_t secs = ::mktime(&tm);
    if (secs == static_cast<time_t>(-1)) return std::nullopt;  // never a DOS time
    return fileTimeFromTimespec(timespec{secs, 0});
}

}  // namespace osv::win
