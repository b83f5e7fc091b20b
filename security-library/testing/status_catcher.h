#pragma once
// The status a call of the library throws (CKVXException), caught so that a
// test compares it as a value.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>

#include "security-library/core/status.h"

namespace osv::kvx::testing {

struct Outcome {
    bool thrown = false;
    int code = 0;  // 0 when nothing was thrown
    int reason = 0;
    int extra = 0;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The outcome of a call that throws the status code and reason.
inline Outcome threw(int code, int reason = 0) {
    return {true, code, reason, 0};
}

inline void PrintTo(const Outcome& o, std::ostream* os) {
    if (!o.thrown) {
        *os << "nothing thrown";
        return;
    }
    *os << "code " << o.code << " reason " << o.reason;
    if (o.extra != 0) *os << " extra " << o.extra;
}

// Runs f; what it threw as CKVXException (other exceptions pass through).
template <class F>
Outcome attempt(F&& f) {
    try {
        std::forward<F>(f)();
        return {};
    } catch (const CKVXException& e) {
        return {true, e.code, e.reason, e.extra};
    }
}

// The reason a value class refused a value with (code 2, nothing extra), or
// nothing when the value was stored.
template <class F>
std::optional<std::int16_t> refusal(F&& set) {
    const Outcome o = attempt(std::forward<F>(set));
    if (!o.thrown) return std::nullopt;
    EXPECT_EQ(o.code, kValidate);
    EXPECT_EQ(o.extra, 0);
    return static_cast<std::int16_t>(o.reason);
}

}  // namespace osv::kvx::testing
