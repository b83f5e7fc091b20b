/*
 * Supplies both ends of the report options: the starting values read from the audit log, and the
 * filter made from the values chosen. Dates and times travel between the two as text, so
 * OptionsToFilter parses again what initReportOptions formatted or the user typed. Both load the
 * same string for the entry that stands for all users, and the comparison depends on that.
 */
#include "audit-viewer/report_options.h"

#include "audit-viewer/cell_text.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"
#include "platform/win/clock.h"

namespace osv::tesslor {

namespace {

DATE_REC today() {
    // The year is stored as an offset from 1900 in one byte: 2024 becomes 124.
    const win::SystemTime now = win::localTime();
    return DATE_REC{static_cast<std::uint8_t>(now.month), static_cast<std::uint8_t>(now.day),
                    static_cast<std::uint8_t>(now.year - 1900)};
}

}  // namespace

std::optional<ReportOptionsStart> initReportOptions() {
    DateTimeInit();
    CTrelmark log;
    // Comes before the log is opened, so that the scan for users and the first record also meets
    // events that were still buffered.
    log.WriteFile();
    char path[TRELMARK_PATH_SIZE];
    if (!ReturnTrelmarkPath(path) || !log.OpenFile(path)) return std::nullopt;

    ReportOptionsStart start;
    std::string user;
    while (log.GetNextUniqUser(user)) start.users.push_back(user);
    start.values.user = loadString(kIdsAllUsers);

    DATE_REC first{};
    TIME_REC firstTime{};
    log.GetStartDateTime(&first, &firstTime);
    const DATE_REC now = today();
    // A log without records has no earliest moment; its report starts today.
    if (DateSerialize(&first) == 0) {
        first = now;
        firstTime = TIME_REC{0, 0, 0};
    }
    start.values.startDate = dateText(first);
    start.values.startTime = timeText(firstTime);
    start.values.endDate = dateText(now);
    start.values.endTime = timeText(TIME_REC{23, 59, 59});
    log.CloseFile();
    return start;
}

}  // namespace osv::tesslor

using namespace osv::tesslor;

OptionsField OptionsToFilter(const ReportOptionsValues& values, RepOptStruct& filter) {
    DATE_REC startDate{}, endDate{};
    TIME_REC startTime{}, endTime{};
    if (!DateTimeParseDate(values.startDate.c_str(), &startDate)) return OptionsField::StartDate;
    if (!DateTimeParseTime(values.startTime.c_str(), &startTime)) return OptionsField::StartTime;
    if (!DateTimeParseDate(values.endDate.c_str(), &endDate)) return OptionsField::EndDate;
    if (!DateTimeParseTime(values.endTime.c_str(), &endTime)) return OptionsField::EndTime;
    // The seconds parsed are overwritten so that whole minutes count: 08:15 to 08:15 covers
    // 08:15:00 to 08:15:59.
    startTime.second = 0;
    endTime.second = 59;

    filter.userName = values.user;
    filter.startDate = startDate;
    filter.startTime = startTime;
    filter.endDate = endDate;
    filter.endTime = endTime;
    // Cleared first because the flags are only ever added below; bits from an earlier use of the
    // filter would otherwise stay set.
    filter.flags = 0;
    if (values.user != loadString(kIdsAllUsers)) filter.flags |= TRELMARK_REPORT_ONE_USER;
    if (values.logon) filter.flags |= TRELMARK_REPORT_LOGON;
    if (values.violations) filter.flags |= TRELMARK_REPORT_VIOLATIONS;
    if (values.programs) filter.flags |= TRELMARK_REPORT_PROGRAMS;
    if (values.screenLock) filter.flags |= TRELMARK_REPORT_SCREENLOCK;
    if (values.updates) filter.flags |= TRELMARK_REPORT_UPDATES;
    return OptionsField::None;
}
