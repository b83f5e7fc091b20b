// ApplyDeletedUser as one state table: who is logged on, who the row names,
// and what the library is asked and ends up holding.
#include "helper-agents/deleted-user-agent/apply_deleted_user.h"

#include <gtest/gtest.h>

#include "helper-agents/deleted-user-agent/tests/fake_seams.h"

namespace osv::helpers {
namespace {

using testing::FakeKvx;
using testing::Id20;
using testing::id20;

enum class Current { Super, Primary, Secondary };
// DeleteFails names the same user as Secondary, and ListFails the same absent one as Absent; only
// the failure set up in the fake differs.
enum class Row {
    Absent,
    AbsentListed,
    Secondary,
    Primary,
    TheCurrent,
    SameSixteenOtherTail,
    DeleteFails,
    ListFails
};

struct Case {
    const char* name;
    Current current;
    Row row;
    ApplyOutcome outcome;
    // The calls ApplyDeletedUser makes, in order: get is userGet, isdel isUuidDeleted, delete
    // userDelete and list addDeleteList. The test's own userGetCurrent has no entry here.
    const char* calls;
    bool present;  // whether the row's user exists afterwards
    bool listed;   // whether its identifier is listed afterwards
};

const Id20 kSuper = id20(0x01);
const Id20 kPrimary = id20(0x02);
const Id20 kSecondaryCurrent = id20(0x03, 0x00);
// Left out of the fake's users, so userGet does not find it.
const Id20 kAbsent = id20(0x10);
const Id20 kOtherSecondary = id20(0x11);
const Id20 kOtherPrimary = id20(0x12);
// The current secondary user's 16 bytes with another tail: another user.
const Id20 kSameSixteen = id20(0x03, 0x7E);

Id20 currentId(Current c) {
    switch (c) {
        case Current::Super:
            return kSuper;
        case Current::Primary:
            return kPrimary;
        case Current::Secondary:
            return kSecondaryCurrent;
    }
    return {};
}

Id20 rowId(const Case& c) {
    switch (c.row) {
        case Row::Absent:
        case Row::AbsentListed:
        case Row::ListFails:
            return kAbsent;
        case Row::Secondary:
        case Row::DeleteFails:
            return kOtherSecondary;
        case Row::Primary:
            return kOtherPrimary;
        case Row::TheCurrent:
            // Follows the logged-on user, so one row state covers the super, primary and secondary
            // cases.
            return currentId(c.current);
        case Row::SameSixteenOtherTail:
            return kSameSixteen;
    }
    return {};
}

class ApplyDeletedUserTable : public ::testing::TestWithParam<Case> {};

TEST_P(ApplyDeletedUserTable, CallsAndOutcome) {
    const Case& c = GetParam();
    FakeKvx kvx;
    kvx.users[kSuper] = {"SUPER", kSuperUserClass};
    kvx.users[kPrimary] = {"OWNER", kPrimaryUserClass};
    // Class 4003 is neither kSuperUserClass nor kPrimaryUserClass, so the primary-user guard does
    // not hold this user back.
    kvx.users[kSecondaryCurrent] = {"CLERK", 4003};
    kvx.users[kOtherSecondary] = {"TEMP", 4003};
    kvx.users[kOtherPrimary] = {"SECOND OWNER", kPrimaryUserClass};
    kvx.users[kSameSixteen] = {"LOOKALIKE", 4003};
    kvx.current = currentId(c.current);
    if (c.row == Row::AbsentListed) kvx.listed.insert(kAbsent);
    // The deletion fails for this one identifier, while failList is a single flag for the listing.
    if (c.row == Row::DeleteFails) kvx.failDelete.insert(kOtherSecondary);
    if (c.row == Row::ListFails) kvx.failList = true;

    tdKVXUSER current{};
    // Must follow the assignment to kvx.current, because the filled record supplies both the class
    // and the identifier that ApplyDeletedUser compares.
    ASSERT_TRUE(kvx.userGetCurrent(current));
    const Id20 id = rowId(c);
    std::array<std::uint8_t, kDeletedUserRecordSize> record{};
    // The identifier fills the last bytes of the buffer: offset 2159 plus 20 bytes is 2179, the
    // record size. The rest can stay zero, since ApplyDeletedUser reads nothing else of it.
    std::copy(id.begin(), id.end(), record.begin() + kDeletedUserIdOffset);

    EXPECT_EQ(ApplyDeletedUser(kvx, record.data(), current), c.outcome);
    EXPECT_EQ(kvx.callText(), c.calls);
    EXPECT_EQ(kvx.users.count(id) != 0, c.present);
    EXPECT_EQ(kvx.listed.count(id) != 0, c.listed);
    // Nobody else is touched.
    const bool wasPresent = id != kAbsent;
    // Six users are set up. A deleted secondary leaves 6 - 1 = 5; for an absent row the id equals
    // kAbsent, so wasPresent is false and the count stays 6 although present is false.
    EXPECT_EQ(kvx.users.size(), 6u - (wasPresent && !c.present ? 1u : 0u));
    // AbsentListed starts with one entry and must still have just one; the other rows start with
    // none.
    EXPECT_EQ(kvx.listed.size(), c.listed ? 1u : 0u);
}

// Some outcomes depend on the order of the checks. In CurrentPrimaryStaysUnlisted the row names
// the current user, but class 4002 with a current class other than 4001 returns PrimaryKept before
// the identifiers are compared, so only "get" is called and nothing is listed. The current super
// user passes that check and skips only the deletion, giving "get,list".
const Case kCases[] = {
    {"AbsentIsListedBySuper", Current::Super, Row::Absent, ApplyOutcome::Listed, "get,isdel,list", false,
     true},
    {"AbsentIsListedByPrimary", Current::Primary, Row::Absent, ApplyOutcome::Listed, "get,isdel,list", false,
     true},
    {"AbsentIsListedBySecondary", Current::Secondary, Row::Absent, ApplyOutcome::Listed, "get,isdel,list",
     false, true},
    {"AbsentAndListedIsNotListedAgain", Current::Secondary, Row::AbsentListed, ApplyOutcome::AlreadyListed,
     "get,isdel", false, true},
    {"SecondaryIsDeletedBySuper", Current::Super, Row::Secondary, ApplyOutcome::DeletedAndListed,
     "get,delete,list", false, true},
    {"SecondaryIsDeletedByPrimary", Current::Primary, Row::Secondary, ApplyOutcome::DeletedAndListed,
     "get,delete,list", false, true},
    {"SecondaryIsDeletedBySecondary", Current::Secondary, Row::Secondary, ApplyOutcome::DeletedAndListed,
     "get,delete,list", false, true},
    {"PrimaryIsDeletedBySuper", Current::Super, Row::Primary, ApplyOutcome::DeletedAndListed,
     "get,delete,list", false, true},
    {"PrimaryStaysForPrimary", Current::Primary, Row::Primary, ApplyOutcome::PrimaryKept, "get", true, false},
    {"PrimaryStaysForSecondary", Current::Secondary, Row::Primary, ApplyOutcome::PrimaryKept, "get", true,
     false},
    {"CurrentSuperIsListedNotDeleted", Current::Super, Row::TheCurrent, ApplyOutcome::CurrentListed,
     "get,list", true, true},
    {"CurrentPrimaryStaysUnlisted", Current::Primary, Row::TheCurrent, ApplyOutcome::PrimaryKept, "get", true,
     false},
    {"CurrentSecondaryIsListedNotDeleted", Current::Secondary, Row::TheCurrent, ApplyOutcome::CurrentListed,
     "get,list", true, true},
    {"SameSixteenBytesOtherTailIsAnotherUser", Current::Secondary, Row::SameSixteenOtherTail,
     ApplyOutcome::DeletedAndListed, "get,delete,list", false, true},
    {"FailedDeletionLeavesTheRow", Current::Super, Row::DeleteFails, ApplyOutcome::DeleteFailed, "get,delete",
     true, false},
    {"FailedListing", Current::Super, Row::ListFails, ApplyOutcome::ListFailed, "get,isdel,list", false,
     false},
};

// Case names become part of the test names, so they have to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, ApplyDeletedUserTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace osv::helpers
