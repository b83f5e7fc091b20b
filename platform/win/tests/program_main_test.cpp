// The guard around every program's main: what escapes it becomes a message
// and a status, never an abort.
#include "platform/win/program_main.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace osv::win {
namespace {

TEST(ProgramMain, WhatEscapesTheBodyBecomesAMessageAndAStatus) {
    struct Case {
        const char* what;
        int (*body)();
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"a status", [] { return 3; }, 3, ""},
        {"a standard exception",
         []() -> int { throw std::runtime_error("the machine root /x cannot be opened"); }, kExitUncaught,
         "prog: the machine root /x cannot be opened\n"},
        {"anything else", []() -> int { throw 7; }, kExitUncaught,
         "prog: an unexpected error ended the program\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(runMain("/usr/bin/prog", c.body), c.status);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    }
}

}  // namespace
}  // namespace osv::win
