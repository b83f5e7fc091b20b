#pragma once
// A status block as the security library fills it on a failure.
#include <cstdint>

#include "security-library/kvx.h"

namespace osv::monitor::testing {

inline tdKVXVALIDATE statusOf(std::int16_t code, std::int16_t reason = 0) {
    tdKVXVALIDATE status{};
    status.code = code;
    status.reason = reason;
    return status;
}

}  // namespace osv::monitor::testing
