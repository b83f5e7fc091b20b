/*
 * Selects audit log records for the enterprise database and converts an accepted one to its stored
 * form. Callers ask isCopied first, since AuditInfoToDbRecord repeats none of its checks. The
 * conversion collects the fields in an AuditRow and leaves the byte layout to encodeAuditDbRecord.
 */
#include "helper-agents/audit-collection-agent/audit_db_conversion.h"

#include <cstring>
#include <string>

namespace osv::helpers {

namespace {

// A fixed field's text: up to its first zero, or the whole field.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    // The bound stops the read at N bytes when the field has no zero.
    return std::string(field, strnlen(field, N));
}

}  // namespace

bool isCopied(const HV_AUDITINFO& info, bool includePrograms) {
    if (info.code > kHighestCopiedCode || info.code == kCurrentUserCode) return false;
    // An 80-byte line passes; an 81-byte one refuses the whole record.
    if (strnlen(info.data1, sizeof info.data1) > kLongestCopiedLine) return false;
    if (strnlen(info.data2, sizeof info.data2) > kLongestCopiedLine) return false;
    if (!includePrograms && (info.code == kProgramStartCode || info.code == kProgramRunCode)) return false;
    return true;
}

}  // namespace osv::helpers

void AuditInfoToDbRecord(std::uint8_t* record, const HV_AUDITINFO& info) {
    using osv::helpers::fieldText;
    osv::enterprise::AuditRow row;
    row.userName = fieldText(info.user);
    row.code = info.code;
    row.success = info.success;
    row.yearByte = info.date.year;
    row.month = info.date.month;
    row.day = info.date.day;
    row.hour = info.time.hour;
    row.minute = info.time.minute;
    row.second = info.time.second;
    row.line1 = fieldText(info.data1);
    row.line2 = fieldText(info.data2);
    const auto bytes = osv::enterprise::encodeAuditDbRecord(row);
    std::memcpy(record, bytes.data(), bytes.size());
}
