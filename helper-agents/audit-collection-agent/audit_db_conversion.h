#pragma once
// Which audit log records go to the enterprise audit database, and the
// 300-byte record each becomes.
#include <cstdint>

#include "audit-log-library/trelmark.h"
#include "platform/enterprise/audit_db_record.h"

namespace osv::helpers {

inline constexpr std::uint8_t kHighestCopiedCode = 80;
inline constexpr std::uint8_t kCurrentUserCode = 58;
inline constexpr std::uint8_t kProgramStartCode = 6;
inline constexpr std::uint8_t kProgramRunCode = 38;
// A data line longer than this many bytes does not fit the record's field.
inline constexpr std::size_t kLongestCopiedLine = 80;

// Whether the record is copied: codes up to 80 but the "Current User" marker
// (58), both lines at most 80 bytes, and program executions (6, 38) only when
// included.
bool isCopied(const HV_AUDITINFO& info, bool includePrograms);

}  // namespace osv::helpers

// Fills the 300 bytes from a record that isCopied accepted: the user, code,
// success, date and time (the year byte as the log keeps it, year - 1900) and
// both lines; every other byte zero.
void AuditInfoToDbRecord(std::uint8_t* record, const HV_AUDITINFO& info);
