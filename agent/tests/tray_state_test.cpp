// What the tray shows and offers for each state of the agent.
#include "agent/tray_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace osv::korvid {
namespace {

// Streaming the tip into the trace names the failing row, since the loop runs the rows through the
// same three expectations.
TEST(TrayState, IconAndTipFollowStatusLogonAndDecryption) {
    struct Case {
        bool loggedOn;
        std::uint32_t status;
        bool autoDecrypt;
        std::uint32_t icon;
        std::string tip;
    };
    // Without a logon the other inputs make no difference: statuses 0 and 2 give the same icon and
    // tip. Logged on, the status picks the icon and the ending, and the decryption setting only
    // the word Enabled or Disabled.
    const Case cases[] = {
        {true, 0, true, 100, "Automatic Decryption Enabled - All Files Secured"},
        {true, 1, true, 101, "Automatic Decryption Enabled - Files awaiting Reencryption"},
        {true, 2, false, 102, "Automatic Decryption Disabled - Reencrypting Files"},
        {true, 3, true, 103, "Automatic Decryption Enabled - Checking System Status"},
        {true, 4, false, 103, "Automatic Decryption Disabled - Checking System Status"},
        {false, 0, true, 103, "No User Logged On"},
        {false, 2, false, 103, "No User Logged On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        const TrayLook look = trayLook(c.loggedOn, c.status, c.autoDecrypt);
        EXPECT_EQ(look.icon, c.icon);
        EXPECT_EQ(look.tip, c.tip);
        // The limit counts bytes, as size() does, so a tip with multi-byte characters reaches it
        // with fewer characters.
        EXPECT_LE(look.tip.size(), kTipMaxBytes);
    }
}

TEST(TrayState, TipsAreCutOnACharacterBoundary) {
    const std::string ascii(70, 'a');
    // The limit is inclusive: 70 single-byte characters are cut to exactly 63.
    EXPECT_EQ(cutOnCharacter(ascii, 63), std::string(63, 'a'));
    // 62 bytes, then a two-byte character that does not fit whole.
    const std::string two = std::string(62, 'a') + "\xC3\xA9" + "b";
    // The character would take bytes 63 and 64, so the cut falls back to 62, and the "b" behind it
    // is not pulled into the free byte.
    EXPECT_EQ(cutOnCharacter(two, 63), std::string(62, 'a'));
    // A four-byte character across the limit goes whole.
    const std::string four = std::string(61, 'a') + "\xF0\x9F\x94\x92";
    // Two of the four bytes would still fit below 63, but half a character is not valid UTF-8.
    EXPECT_EQ(cutOnCharacter(four, 63), std::string(61, 'a'));
    // 59 + 4 is exactly 63, so nothing is cut; a check that stops one byte early would fail here.
    const std::string fits = std::string(59, 'a') + "\xF0\x9F\x94\x92";
    EXPECT_EQ(cutOnCharacter(fits, 63), fits);
    EXPECT_EQ(cutOnCharacter("", 63), "");
}

TEST(TrayState, MenuItemsFollowLogonDecryptionAndStatus) {
    using Items = std::vector<std::uint32_t>;  // commands, in order
    struct Case {
        bool loggedOn;
        bool autoDecrypt;
        std::uint32_t status;
        Items commands;
    };
    // 13134 is in every row and stands alone without a logon, even at status 1. Logged on, the
    // decryption setting swaps 13136 for 13137, and 13139 appears at statuses 1 and 2 but not at
    // 0, 3 or 4.
    const Case cases[] = {
        {false, true, 1, {13134}},
        {true, true, 0, {13134, 13136, 13140}},
        {true, false, 0, {13134, 13137, 13140}},
        {true, true, 1, {13134, 13136, 13139, 13140}},
        {true, false, 2, {13134, 13137, 13139, 13140}},
        {true, true, 3, {13134, 13136, 13140}},
        {true, true, 4, {13134, 13136, 13140}},
    };
    for (const Case& c : cases) {
        Items got;
        for (const TrayMenuItem& item : trayMenu(c.loggedOn, c.autoDecrypt, c.status))
            got.push_back(item.command);
        // Whole vectors are compared, so a wrong order or an extra item fails too. The message
        // runs the inputs together: 102 is logged on, decryption off, status 2.
        EXPECT_EQ(got, c.commands) << c.loggedOn << c.autoDecrypt << c.status;
    }
    // These inputs give the four-item menu, so each text can be checked by its position.
    const std::vector<TrayMenuItem> all = trayMenu(true, true, 1);
    EXPECT_EQ(all.front().text, 802u);
    EXPECT_EQ(all[1].text, 804u);
    EXPECT_EQ(all[2].text, 807u);
    EXPECT_EQ(all[3].text, 813u);
    EXPECT_EQ(trayMenu(true, false, 0)[1].text, 803u);
}

TEST(TrayState, MouseMessagesOnTheIcon) {
    struct Case {
        std::uint32_t icon;
        std::uint32_t message;
        bool enabled;
        TrayAction action;
        int result;
    };
    // A result of 1 does not imply an action: icon 201 gets 1 with None. The enabled flag matters
    // for 0x0204, which beeps instead of opening the menu, but not for 0x0203.
    const Case cases[] = {
        {200, 0x0203, true, TrayAction::OpenControlCenter, 1},
        {200, 0x0203, false, TrayAction::OpenControlCenter, 1},
        {200, 0x0204, true, TrayAction::OpenMenu, 1},
        {200, 0x0204, false, TrayAction::Beep, 1},
        {201, 0x0204, true, TrayAction::None, 1},
        {200, 0x0201, true, TrayAction::None, 0},
        {200, 0x0205, true, TrayAction::None, 0},
    };
    for (const Case& c : cases) {
        const TrayAnswer answer = OnTrayNotify(c.icon, c.message, c.enabled);
        EXPECT_EQ(answer.action, c.action) << c.icon << " " << c.message << " " << c.enabled;
        EXPECT_EQ(answer.result, c.result);
    }
}

TEST(TrayState, StatusIsCheckingWhileTheAgentVerifiesAndUnknownWhenTheDriverFails) {
    // Makes a driver query that succeeds with status s. The inner lambda copies s because it
    // outlives the call that made it.
    const auto answers = [](std::uint32_t s) {
        return [s](std::uint32_t* out) {
            *out = s;
            return true;
        };
    };
    // The driver's 0 must lose to the running verification.
    EXPECT_EQ(agentStatus(true, answers(0)), kStatusChecking);
    EXPECT_EQ(agentStatus(false, answers(2)), 2u);
    // This query writes nothing, so the failure has to be taken from its return value and not from
    // the output.
    EXPECT_EQ(agentStatus(false, [](std::uint32_t*) { return false; }), kStatusUnknown);
}

}  // namespace
}  // namespace osv::korvid
