#pragma once
// Writing the workstation configuration: what each field of the record may
// hold, which right changing it takes, and which audit event a change
// leaves, in one table; and the write itself, which compares the new record
// with record 1 as it is stored at that moment (the file stays locked from
// that read to the write), and audits only what was written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "security-library/kernel/audit_sink.h"
#include "security-library/kernel/ws_config.h"

class CKVXKernel;

namespace osv::kvx {

// What a field may hold; a refused value is code 2 with the class number.
enum class ConfigCheck { None, Switch, KeySize, Cipher, History, MinLength };
// What a change's audit event says.
enum class ConfigText { Number, OnOff, Nothing };

struct ConfigFieldRule {
    const char* name;
    std::size_t offset;
    std::size_t width;
    ConfigCheck check;
    std::uint32_t right;  // the right a change takes
    std::uint16_t event;  // 0: not audited
    ConfigText text;
};

// The deepest password history the record can hold (and the control center
// offers), and the longest minimum password length.
constexpr std::uint16_t kMaxHistoryDepth = 20;
constexpr std::uint16_t kMaxMinPasswordLength = 255;

// Every field but the date and the record number; the audited ones first,
// in the order their events are added.
extern const std::array<ConfigFieldRule, 29> kConfigFieldRules;

// Code 2 with the class number for the first field whose value its check
// refuses.
void checkConfigValues(std::span<const std::uint8_t, kWSConfigSize> record);
// The rights the changes from `before` to `after` take.
std::uint32_t rightsForChanges(std::span<const std::uint8_t, kWSConfigSize> before,
                               std::span<const std::uint8_t, kWSConfigSize> after);
// The audit events of the changes, in order.
std::vector<AuditEvent> configChangeEvents(std::span<const std::uint8_t, kWSConfigSize> before,
                                           std::span<const std::uint8_t, kWSConfigSize> after);

// Who writes: a program through KVXWSConfigSet (its rights are checked), or
// the library itself (installation, the first user's import).
enum class ConfigWriter { Program, Library };

// Writes `record` as configuration record 1 and, after the write, the
// kernel's configuration object, the audit events of the changes, the date
// of the change (record offset 0) and the values as stored back into
// `record`. Throws CKVXException: 19 nobody logged on and 31 missing rights
// (a program only), 2 a refused value, 29 no configuration database, and the
// database's codes; nothing is written, audited or handed back then.
void writeWorkstationConfig(CKVXKernel& kernel, std::span<std::uint8_t, kWSConfigSize> record,
                            ConfigWriter writer);

}  // namespace osv::kvx
