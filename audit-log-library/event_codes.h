#pragma once
// The table of audit event codes 0-127: the lines a record of each code
// carries, whether it is a failure, the report categories that show it and the
// name under which it is shown.
#include <cstdint>

#include "audit-log-library/trelmark.h"

namespace osv::trelmark {

constexpr int kEventCodeCount = 128;

// Codes whose first line names the user who is logged on from then on.
constexpr bool namesUser(int code) {
    return code == 0 || code == 51 || code == 58;
}
constexpr int kCurrentUserCode = 58;

struct EventCodeInfo {
    const char* name;         // null: shown as "Unknown"
    std::uint8_t lines;       // texts written for the code
    bool failure;             // the record's code byte carries 0x80
    std::uint8_t categories;  // TRELMARK_REPORT_* flags that admit the code
};

// The entry of a code in 0-127.
const EventCodeInfo& eventCode(int code);

}  // namespace osv::trelmark
