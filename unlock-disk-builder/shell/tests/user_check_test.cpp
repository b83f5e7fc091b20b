/*
 * Checks checkUser and userCheckMessage against a logon double whose start result and current user
 * are set for each row. The double also counts its init and term calls, so every row verifies the
 * pairing of the two as well as the result and its message number.
 */
#include <gtest/gtest.h>

#include "unlock-disk-builder/shell/builder_logon.h"

using namespace osv::tobrinel;

namespace {

class FakeLogon : public BuilderLogon {
  public:
    bool starts = true;
    std::optional<UserId> user;
    int inits = 0, terms = 0;

    bool init() override {
        ++inits;
        return starts;
    }
    // Leaves id untouched when no user is set, so the caller has to go by the return value.
    bool currentUser(UserId& id) override {
        if (!user) return false;
        id = *user;
        return true;
    }
    void term() override { ++terms; }
};

TEST(UserCheckTable, Rows) {
    // Differs from the guest's id at index 19 only, past the first 16 bytes. Its row passes only
    // if the whole id is compared.
    UserId guestOtherTail = kGuestUserId;
    guestOtherTail[19] = 1;
    UserId secondary{};
    secondary.fill(0x5a);
    struct Row {
        const char* what;
        bool starts;
        std::optional<UserId> user;
        bool install;
        UserCheck expected;
        unsigned message;
    };
    const Row rows[] = {
        {"nobody logged on", true, std::nullopt, false, UserCheck::NotLoggedOn, 1162},
        {"nobody logged on, installing", true, std::nullopt, true, UserCheck::Passed, 0},
        {"library does not start", false, std::nullopt, false, UserCheck::NotLoggedOn, 1162},
        {"library does not start, installing", false, std::nullopt, true, UserCheck::Passed, 0},
        {"the guest", true, kGuestUserId, false, UserCheck::InsufficientRights, 1161},
        {"the guest, installing", true, kGuestUserId, true, UserCheck::InsufficientRights, 1161},
        {"the guest's 16 bytes, another tail", true, guestOtherTail, false, UserCheck::Passed, 0},
        {"a secondary user", true, secondary, false, UserCheck::Passed, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLogon logon;
        logon.starts = row.starts;
        logon.user = row.user;
        UserCheck result = checkUser(logon, row.install);
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(userCheckMessage(result), row.message);
        EXPECT_EQ(logon.inits, 1);
        // term is expected once even in the rows where init returns false.
        EXPECT_EQ(logon.terms, logon.inits);
    }
}

}  // namespace
