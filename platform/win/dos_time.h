#pragma once
#include <time.h>

#include <cstdint>
#include <optional>

#include "platform/win/export.h"
#include "platform/win/files.h"

namespace osv::win {

// The packed 16-bit date and time words of the FAT file system and of DOS:
//   date: bits 15-9 year - 1980, bits 8-5 month (1-12), bits 4-0 day (1-31)
//   time: bits 15-11 hour, bits 10-5 minute, bits 4-0 seconds / 2
// They hold local time, from 1980-01-01 00:00:00 to 2107-12-31 23:59:58, in
// steps of two seconds.
struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// A civil (calendar) date and time with the fields of std::tm as people read
// them: year 1980.., month 1-12, day 1-31, hour, minute, second.
struct CivilTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Packs a civil time; an odd second is rounded down. nullopt when the time is
// outside the range above or is not a real date (February 30th).
OSV_WIN_API std::optional<DosDateTime> packDosDateTime(const CivilTime& t);

// Unpacks the words; nullopt when they do not hold a real date and time
// (month 0 or 13, day 0, February 30th, hour 24, minute 60, second 60).
OSV_WIN_API std::optional<CivilTime> unpackDosDateTime(DosDateTime d);

// A file time as local DOS words (the local time zone of the process, as
// localtime_r gives it); nullopt outside the DOS range.
OSV_WIN_API std::optional<DosDateTime> dosDateTimeFromFileTime(FileTime ft);

// Local DOS words as a file time (mktime decides daylight saving); nullopt for
// words that do not hold a real date and time.
OSV_WIN_API std::optional<FileTime> fileTimeFromDosDateTime(DosDateTime d);

}  // namespace osv::win
