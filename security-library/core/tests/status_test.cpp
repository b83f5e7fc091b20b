/*
 * Checks how a failure reaches the caller's tdKVXVALIDATE block and which texts belong to the
 * status codes. The block tests start from a prefilled block, run an exception's Copy or
 * guardExport on it and compare the fields afterwards, so a value left alone can be told from one
 * that was written. The last test needs no block and looks texts up at kStatusTextBase plus the
 * code.
 */
#include "security-library/core/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "security-library/core/library_strings.h"

using namespace osv::kvx;

namespace {
// The 0x5a fill marks the fields not set here, so a test sees whether later code wrote to them; a
// 16-bit field then reads 0x5a5a.
tdKVXVALIDATE blockWith(std::int16_t code, std::int16_t reason) {
    tdKVXVALIDATE st;
    std::memset(&st, 0x5a, sizeof st);
    st.code = code;
    st.reason = reason;
    st.extra = 99;
    return st;
}
}  // namespace

TEST(Status, ExceptionCopiesThreeWordsAndNothingElse) {
    tdKVXVALIDATE st = blockWith(0, 0);
    CKVXException(2, 5).Copy(&st);
    EXPECT_EQ(st.code, 2);
    EXPECT_EQ(st.reason, 5);
    EXPECT_EQ(st.extra, 0);
    EXPECT_EQ(st.reserved[0], 0x5a);
    EXPECT_EQ(st.unattended, 0x5a5a);
}

TEST(Status, SuccessLeavesEarlierFailureInBlock) {
    tdKVXVALIDATE st = blockWith(7, 0);
    EXPECT_EQ(guardExport(&st, [] { return 1; }), 1);
    // Success writes nothing, so the 7 is from before the call. A caller has to look at the return
    // value first and read the block only after a failure.
    EXPECT_EQ(st.code, 7);
    EXPECT_EQ(st.extra, 99);
}

TEST(Status, GuardTurnsEveryExceptionIntoAStatus) {
    struct Case {
        const char* name;
        unsigned flags;
        std::function<void()> thrower;
        std::int16_t code, reason;
    };
    // Each run starts from code 9 and reason 33, so these numbers in the expected columns mean
    // that the guard left the field alone: kGuardMemoryKeepsReason writes code 5 but keeps 33, and
    // the last row keeps both.
    const Case cases[] = {
        {"kvx exception", kGuardStandard, [] { raise(kValidate, 5); }, 2, 5},
        {"memory", kGuardStandard, [] { throw std::bad_alloc(); }, 5, 0},
        {"memory keeps reason", kGuardMemoryKeepsReason, [] { throw std::bad_alloc(); }, 5, 33},
        {"other", kGuardStandard, [] { throw std::runtime_error("x"); }, 1, 0},
        {"int", kGuardStandard, [] { throw 3; }, 1, 0},
        {"file, unguarded", kGuardStandard,
         [] { throw osv::win::FileException(osv::win::FileCause::DiskFull, 0, "f"); }, 1, 0},
        {"file, guarded", kGuardFileErrors,
         [] { throw osv::win::FileException(osv::win::FileCause::DiskFull, 0, "f"); }, 6, 13},
        {"driver, guarded", kGuardDriverErrors, [] { throw DatabaseDriverError(-7); }, 4, -7},
        {"other leaves block", kGuardOtherLeavesBlock, [] { throw std::runtime_error("x"); }, 9, 33},
    };
    for (const auto& c : cases) {
        tdKVXVALIDATE st = blockWith(9, 33);
        int r = guardExport(
            &st,
            [&] {
                c.thrower();
                return 1;
            },
            c.flags);
        // The body would return 1, so the 0 comes from the guard.
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_EQ(st.code, c.code) << c.name;
        EXPECT_EQ(st.reason, c.reason) << c.name;
    }
}

TEST(Status, TextsFollowTheNumberingRule) {
    const auto& t = libraryStrings();
    EXPECT_EQ(t.load(kStatusTextBase + kOk), "OK (no error - Why was this built then?");
    EXPECT_EQ(t.load(kStatusTextBase + kValidate), "Validate (Validation failed for class ");
    EXPECT_EQ(t.load(kStatusTextBase + kFileSys), "FileSys (The file system had an error ");
    EXPECT_EQ(t.load(kStatusTextBase + kOtpTimeout), "OTP response string timed out.");
    for (int code = 0; code <= 41; ++code) EXPECT_TRUE(t.contains(kStatusTextBase + code)) << code;
    EXPECT_FALSE(t.contains(kStatusTextBase + kDeletedIdentifier));
    // Texts 0-31 are a name, a blank and an opening parenthesis; 32-41 are plain.
    for (int code = 0; code <= 41; ++code) {
        bool hasParen = t.load(kStatusTextBase + code).find(" (") != std::string::npos;
        EXPECT_EQ(hasParen, code <= 31) << code;
    }
}
