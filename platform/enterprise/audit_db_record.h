#pragma once
// The audit database record: 300 bytes, packed, little-endian, that the
// audit-collection agent hands to the enterprise audit database for each
// copied log record. Bytes that no field fills are zero.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "security-library/kernel/record_layout.h"

namespace osv::enterprise {

struct AuditDbFields {
    std::array<std::uint8_t, 101> userName{};  // zero-terminated
    std::uint32_t code = 0;                    // int32, 0..80
    std::uint32_t success = 0;                 // int32, 1 success, 0 failure
    // The log record's date and time: year - 1900, month, day, hour, minute,
    // second, one byte each.
    std::array<std::uint8_t, 6> dateTime{};
    std::array<std::uint8_t, 2> zero115{};
    std::array<std::uint8_t, 81> line1{};  // zero-terminated, at most 80 bytes
    std::array<std::uint8_t, 81> line2{};
    std::array<std::uint8_t, 21> zero279{};
};

inline constexpr std::size_t kAuditDbRecordSize = 300;

// clang-format off
inline constexpr std::array kAuditDbLayout = {
    osv::kvx::layout::field<&AuditDbFields::userName>("user name", 0),
    osv::kvx::layout::field<&AuditDbFields::code>("event code", 101),
    osv::kvx::layout::field<&AuditDbFields::success>("success", 105),
    osv::kvx::layout::field<&AuditDbFields::dateTime>("date and time", 109),
    osv::kvx::layout::field<&AuditDbFields::zero115>("zero", 115),
    osv::kvx::layout::field<&AuditDbFields::line1>("first data line", 117),
    osv::kvx::layout::field<&AuditDbFields::line2>("second data line", 198),
    osv::kvx::layout::field<&AuditDbFields::zero279>("zero", 279),
};
// clang-format on
static_assert(osv::kvx::layout::contiguousSize(kAuditDbLayout) == kAuditDbRecordSize);

// One record as the enterprise database keeps it: the texts and numbers, the
// year byte as given.
struct AuditRow {
    std::string userName;
    std::int32_t code = 0;
    std::int32_t success = 0;
    std::uint8_t yearByte = 0;  // year - 1900
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::string line1;
    std::string line2;
};

// The record's row; nullopt unless each text ends within its field (the
// record comes from another program: a text without its zero would be cut).
std::optional<AuditRow> decodeAuditDbRecord(std::span<const std::uint8_t, kAuditDbRecordSize> record);

// The record of a row: texts longer than their fields leave are cut to fit
// whole characters, every other byte zero.
std::array<std::uint8_t, kAuditDbRecordSize> encodeAuditDbRecord(const AuditRow& row);

}  // namespace osv::enterprise
