/*
 * Converts between the fixed audit record and an AuditRow, going through AuditDbFields and the
 * shared layout table in both directions. Decoding can refuse a record, while encoding always
 * yields one.
 */
#include "platform/enterprise/audit_db_record.h"

#include <algorithm>

#include "platform/win/text.h"

namespace osv::enterprise {

namespace {

template <std::size_t N>
std::optional<std::string> terminatedText(const std::array<std::uint8_t, N>& field) {
    // The text is what stands before the first zero byte; bytes after it are ignored. A zero in
    // the first byte gives an empty string, and a field without one gives nullopt.
    const auto end = std::find(field.begin(), field.end(), 0);
    if (end == field.end()) return std::nullopt;
    return std::string(field.begin(), end);
}

}  // namespace

std::optional<AuditRow> decodeAuditDbRecord(std::span<const std::uint8_t, kAuditDbRecordSize> record) {
    const AuditDbFields f = osv::kvx::layout::decode(kAuditDbLayout, record.data());
    const auto user = terminatedText(f.userName);
    const auto line1 = terminatedText(f.line1);
    const auto line2 = terminatedText(f.line2);
    if (!user || !line1 || !line2) return std::nullopt;
    AuditRow row;
    row.userName = *user;
    row.code = static_cast<std::int32_t>(f.code);
    row.success = static_cast<std::int32_t>(f.success);
    // The year stays an offset from 1900, so 2024 is stored as 124.
    row.yearByte = f.dateTime[0];
    row.month = f.dateTime[1];
    row.day = f.dateTime[2];
    row.hour = f.dateTime[3];
    row.minute = f.dateTime[4];
    row.second = f.dateTime[5];
    row.line1 = *line1;
    row.line2 = *line2;
    return row;
}

std::array<std::uint8_t, kAuditDbRecordSize> encodeAuditDbRecord(const AuditRow& row) {
    // The members' initializers zero the fields, so the two filler ranges go out as zeros without
    // being set here.
    AuditDbFields f;
    win::copyToField(std::span<std::uint8_t>(f.userName), row.userName);
    f.code = static_cast<std::uint32_t>(row.code);
    f.success = static_cast<std::uint32_t>(row.success);
    f.dateTime = {row.yearByte, row.month, row.day, row.hour, row.minute, row.second};
    win::copyToField(std::span<std::uint8_t>(f.line1), row.line1);
    win::copyToField(std::span<std::uint8_t>(f.line2), row.line2);
    std::array<std::uint8_t, kAuditDbRecordSize> out{};
    osv::kvx::layout::encode(kAuditDbLayout, f, out.data());
    return out;
}

}  // namespace osv::enterprise
