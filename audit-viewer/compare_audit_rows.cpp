/*
 * Orders two records for one column in up to three steps: the column's own comparison, then the
 * moment, then the row key. A later step runs only while the result is still zero, so two rows
 * with different keys never compare as equal.
 */
#include "audit-viewer/compare_audit_rows.h"

#include <string>

#include "audit-viewer/activity_text.h"
#include "audit-viewer/cell_text.h"
#include "audit-viewer/column_ids.h"
#include "platform/win/text.h"

namespace osv::tesslor {

namespace {

int compareBytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);  // char_traits<char>::compare orders as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compareAuditRecords(const HV_AUDITINFO& a, std::int32_t ka, const HV_AUDITINFO& b, std::int32_t kb,
                        std::uint32_t columnId) {
    int result = 0;
    switch (columnId) {
        case kColumnUser:
            result = win::compareNoCase(userOf(a), userOf(b));
            break;
        case kColumnActivity: {
            std::string ta, tb;
            ActivityText(a.code, ta);
            ActivityText(b.code, tb);
            result = compareBytes(ta, tb);
            break;
        }
        case kColumnStatus: {
            std::string ta, tb;
            StatusText(a.success, ta);
            StatusText(b.success, tb);
            result = compareBytes(ta, tb);
            break;
        }
        case kColumnDate:
            result = DateTimeCompare(&a.date, &a.time, &b.date, &b.time);
            break;
        case kColumnTime: {
            const std::uint32_t va = WexUtil_TimeToDWORD(&a.time);
            const std::uint32_t vb = WexUtil_TimeToDWORD(&b.time);
            // Compared rather than subtracted, because an unsigned difference such as 5 - 9 would
            // wrap to a large positive number.
            result = va < vb ? -1 : (va > vb ? 1 : 0);
            break;
        }
        case kColumnData1:
            result = win::compareNoCase(data1Of(a), data1Of(b));
            break;
        case kColumnData2:
            result = win::compareNoCase(data2Of(a), data2Of(b));
            break;
        default:
            // An unknown id leaves the result at zero, so its rows fall through to the moment and
            // then the row key.
            break;
    }
    // Date has already compared the moment. Time must skip it, or the dates would order rows of
    // one time: 10:00 on a later day with key 3 stays before 10:00 on an earlier day with key 8.
    if (result == 0 && columnId != kColumnDate && columnId != kColumnTime)
        result = DateTimeCompare(&a.date, &a.time, &b.date, &b.time);
    if (result == 0) result = ka < kb ? -1 : (ka > kb ? 1 : 0);
    return result;
}

}  // namespace osv::tesslor
