/*
 * Turns one field of an audit record into the text shown for a column id. cellText chooses the
 * field and passes it to a bounded view, a date or time formatter, or the activity or status
 * lookup, and returns a string of its own. The views from userOf, data1Of and data2Of point into
 * the record itself, so they hold only while that record lives and stays unchanged.
 */
#include "audit-viewer/cell_text.h"

#include <cstring>

#include "audit-viewer/activity_text.h"
#include "audit-viewer/column_ids.h"

namespace osv::tesslor {

namespace {

// Stops at the first zero byte or at size, whichever comes first: a field filled to its last byte
// gives all of its bytes, and one that starts with zero gives an empty view.
std::string_view fieldText(const char* field, std::size_t size) {
    return std::string_view(field, ::strnlen(field, size));
}

}  // namespace

std::string_view userOf(const HV_AUDITINFO& record) {
    return fieldText(record.user, sizeof record.user);
}
std::string_view data1Of(const HV_AUDITINFO& record) {
    return fieldText(record.data1, sizeof record.data1);
}
std::string_view data2Of(const HV_AUDITINFO& record) {
    return fieldText(record.data2, sizeof record.data2);
}

std::string dateText(const DATE_REC& date) {
    char text[TRELMARK_DATE_TEXT_SIZE];
    DateTimeFormatDate(&date, text);
    return text;
}

std::string timeText(const TIME_REC& time) {
    char text[TRELMARK_TIME_TEXT_SIZE];
    DateTimeFormatTime(&time, text, 0);
    return text;
}

std::string cellText(const HV_AUDITINFO& record, std::uint32_t columnId) {
    std::string text;
    switch (columnId) {
        case kColumnUser:
            return std::string(userOf(record));
        case kColumnActivity:
            ActivityText(record.code, text);
            return text;
        case kColumnStatus:
            StatusText(record.success, text);
            return text;
        case kColumnDate:
            return dateText(record.date);
        case kColumnTime:
            return timeText(record.time);
        case kColumnData1:
            return std::string(data1Of(record));
        case kColumnData2:
            return std::string(data2Of(record));
        default:
            return text;
    }
}

}  // namespace osv::tesslor
