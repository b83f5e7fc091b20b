#pragma once
// What the Report Options dialog holds, how it starts, and how its values
// become the report's filter.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit-log-library/trelmark.h"

namespace osv::tesslor {

struct ReportOptionsValues {
    std::string user;  // the chosen entry of the user list
    std::string startDate, startTime, endDate, endTime;
    bool logon = true;       // 1056 logon and logoff
    bool violations = true;  // 1057
    bool programs = true;    // 1058 program executions
    bool screenLock = true;  // 1059 screen lock and unlock
    bool updates = true;     // 1060 workstation updates
};

// The dialog's starting state: the users of the log after "All Users", and
// the values with the first entry chosen.
struct ReportOptionsStart {
    std::vector<std::string> users;
    ReportOptionsValues values;
};

// Reads the regional formats, flushes what every process still buffers and
// scans the log for its users and its earliest record. The range runs from
// that record's minute (today 00:00 for a log without records) to today
// 23:59 by the clock in force. nullopt when the log cannot be opened.
std::optional<ReportOptionsStart> initReportOptions();

// A field of the dialog whose text does not read as a date or a time.
enum class OptionsField { None, StartDate, StartTime, EndDate, EndTime };

}  // namespace osv::tesslor

// Converts the dialog's values into the report's filter: the user (the
// single-user flag unless the text is exactly "All Users"), the range from
// the start minute's first second to the end minute's last, the category
// flags. Returns the first field that does not parse (and leaves `filter` as
// it was then), else OptionsField::None.
osv::tesslor::OptionsField OptionsToFilter(const osv::tesslor::ReportOptionsValues& values,
                                           RepOptStruct& filter);
