// Who may use the viewer, and who may clear the log.
#include "audit-viewer/viewer_user_check.h"

#include <gtest/gtest.h>

#include "audit-viewer/testing/fake_logon.h"
#include "platform/win/testing/scripted_message_boxes.h"

using namespace osv::tesslor;
using namespace osv::tesslor::testing;

namespace {

// Runs the start-up user check once for each row of a table, and the later Clear Log check after
// the user has changed. Both ask a fake logon that is given the state of the library and the user,
// and that counts its calls in a struct the test reads afterwards. Message boxes are recorded, so
// a refusal is checked by its text as well as by its result.
struct CheckCase {
    const char* what;
    bool installed;
    std::optional<ViewerUser> user;
    const char* box;  // nullptr: none
    bool passed;
    bool clearLogAllowed;
};

// The rights are set against the expected result: the guest holds every bit and is still refused,
// and ann holds every bit but the lowest and may not clear, so bit 0 alone decides.
const CheckCase kCases[] = {
    {"the security library does not start", false, ViewerUser{"ann", 4001, 0x01},
     "Tavisk Ostrival is not installed on this system.", false, false},
    {"nobody is logged on", true, std::nullopt,
     "You are not logged on to Ostrival. Please restart the computer and log on.", false, false},
    {"the guest", true, ViewerUser{"Guest", 4004, 0xFFFFFFFF},
     "The Guest user cannot view audit information.", false, false},
    {"a user without the right to clear", true, ViewerUser{"ann", 4001, 0xFFFFFFFE}, nullptr, true, false},
    {"a user with the right to clear", true, ViewerUser{"bob", 4002, 0x01}, nullptr, true, true},
};

class UserCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(UserCheckTest, RefusesWithItsMessageOrPassesWithTheClearRight) {
    const CheckCase& c = GetParam();
    osv::testing::ScriptedMessageBoxes boxes;
    LogonCalls calls;
    FakeLogon logon(calls, c.installed, c.user);
    const UserCheck check = CheckViewerUser(logon);
    EXPECT_EQ(check.passed, c.passed) << c.what;
    EXPECT_EQ(check.clearLogAllowed, c.clearLogAllowed) << c.what;
    // The user may be read here because a row that passes has one; the row with nobody logged on
    // holds none.
    if (c.passed) {
        EXPECT_EQ(check.userName, c.user->name) << c.what;
    }
    EXPECT_EQ(calls.init, 1) << c.what;
    // A library that does not start is not asked for its user.
    EXPECT_EQ(calls.currentUser, c.installed ? 1 : 0) << c.what;
    EXPECT_EQ(calls.term, 0) << "the library is stopped when the program ends, not here";
    if (!c.box) {
        EXPECT_TRUE(boxes.shown().empty()) << c.what;
        return;
    }
    ASSERT_EQ(boxes.shown().size(), 1u) << c.what;
    const auto box = boxes.shown()[0];
    EXPECT_EQ(box.text, c.box);
    EXPECT_EQ(box.caption, "Ostrival Audit Viewer");
    EXPECT_EQ(box.style, osv::win::kMbOk);
    EXPECT_EQ(box.owner, 0u);
}

INSTANTIATE_TEST_SUITE_P(Users, UserCheckTest, ::testing::ValuesIn(kCases));

TEST(ClearLogRightTest, IsTheRightOfWhoeverIsLoggedOnNow) {
    struct Case {
        const char* what;
        std::optional<ViewerUser> user;
        bool may;
    };
    const Case cases[] = {
        {"nobody logged on", std::nullopt, false},
        {"the guest, even with the bit", ViewerUser{"Guest", kGuestUserClass, 0x01}, false},
        {"a user without the right", ViewerUser{"ann", 4001, 0x02}, false},
        {"a user with the right", ViewerUser{"bob", 4001, 0x01}, true},
        {"a user with more rights", ViewerUser{"cid", 4001, 0xFF}, true},
    };
    for (const Case& c : cases) {
        osv::testing::ScriptedMessageBoxes boxes;
        LogonCalls calls;
        // The first user may clear, so an answer remembered from the start would fail the first
        // three rows.
        FakeLogon logon(calls, true, ViewerUser{"start", 4001, 0x01});
        ASSERT_TRUE(CheckViewerUser(logon).clearLogAllowed);
        // Another user (or nobody) is logged on by the time Clear Log runs.
        logon.setUser(c.user);
        EXPECT_EQ(CurrentUserMayClearLog(logon), c.may) << c.what;
        EXPECT_EQ(calls.currentUser, 2) << c.what << ": asked again";
        // Unlike the check at start, this one refuses without a message, even for the guest or
        // nobody.
        EXPECT_TRUE(boxes.shown().empty()) << c.what;
    }
}

}  // namespace
