// One-time passwords inside one machine root: challenges on the key copy
// answered by the user's own one-time-password key, the table of issued
// challenges and its time limit, and the logon by response.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/win/clock.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/otp_code_text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/otp.h"
#include "security-library/kernel/otp_issued_challenges.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/testing/status_catcher.h"

namespace osv::kvx::testing {
namespace {

using namespace std::chrono_literals;

// 2024-03-01 12:00 UTC; local time is UTC here, so the year-end case falls
// where its clock says.
constexpr auto kStart = std::chrono::seconds(1709294400);
// 2024-12-31 23:59 UTC.
constexpr auto kLastMinuteOfYear = std::chrono::seconds(1735689540);

class OtpTest : public ::testing::Test {
  protected:
    OtpTest() {
        clock_.setUtcOffset(0s);
        // Another test may have put its own response read in place.
        registerOtpResponseRead(libraryResponseRead());
        closeIssuedChallenges();
    }
    ~OtpTest() override { closeIssuedChallenges(); }

    CKVXKernel& kernel() { return ws_->kernel(); }

    // A challenge on the user's key copy.
    std::string challengeFor(std::string_view name) {
        std::string text(KVX_OTP_CHALLENGE_TEXT_SIZE, '\0');
        WriteChallenge(kernel(), name, text, 1);
        text.resize(text.find('\0'));
        return text;
    }

    // The answer of the user logged on in this process.
    std::string answer(std::string_view challenge) {
        std::string text(KVX_OTP_RESPONSE_TEXT_SIZE, '\0');
        ReadChallenge(kernel(), challenge, 40, text);
        text.resize(text.find('\0'));
        return text;
    }

    // A challenge for alice written and answered by alice logged on in
    // this process; afterwards a fresh process with nobody logged on.
    std::string responseForAlice() {
        const std::string challenge = challengeFor("alice");
        const std::string response = answer(challenge);
        ws_->newProcess();
        return response;
    }

    int respond(std::string_view name, std::string_view response) {
        return attempt([&] { ReadResponse(kernel(), name, response, 40); }).code;
    }

    osv::testing::TempRoot root_;
    osv::win::FakeClock clock_{osv::win::WallTime(kStart)};
    osv::win::ScopedClock scope_{clock_};
    std::unique_ptr<LogonWorkstation> ws_ = [] {
        auto ws = std::make_unique<LogonWorkstation>();
        ws->addUser({.name = "alice", .password = "Secret-1"});
        ws->addUser({.name = "bob", .password = "Secret-2"});
        return ws;
    }();

    // Logged on, whether or not the password is due for a change.
    void logOnAlice() {
        ws_->logOn("alice", "Secret-1");
        ASSERT_EQ(kernel().LoggedOn, 1);
    }
};

TEST_F(OtpTest, AResponseLogsTheUserOnAndOnlyTheCurrentUserSkipsHistory) {
    logOnAlice();
    const std::string response = responseForAlice();
    // Stamp and own key: 20 bytes.
    std::uint8_t bytes[40];
    EXPECT_EQ(decodeOtpText(response, bytes), 20u);

    clock_.advance(300s);
    ASSERT_EQ(respond("alice", response), 0);
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "ALICE");
    EXPECT_EQ(kernel().LoggedOn, 1);
    EXPECT_EQ(kernel().AuthenticatedHere, 0);
    EXPECT_TRUE(kernel().CurrentUser.PrivateKeyObject);
    EXPECT_FALSE(kernel().WorkstationKey.IsZero());
    EXPECT_EQ(kernel().CurrentUser.SkipHistory.Get(), 1);
    const CKVXUSER stored = storedUser(kernel(), "ALICE");
    EXPECT_EQ(stored.SkipHistory.Get(), 0);
    EXPECT_EQ(stored.LastLogonDate.Time(), (kStart + 300s).count());
    char last[100] = {};
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserLastLog(last, &status), 1);
    EXPECT_STREQ(last, "ALICE");
}

TEST_F(OtpTest, TheChallengeMustBeIssuedHereForTheUserUnusedAndRecent) {
    logOnAlice();
    const std::string challenge = challengeFor("alice");
    const std::string response = answer(challenge);
    ws_->newProcess();

    clock_.advance(1260s);
    EXPECT_EQ(respond("alice", response), kOtpTimeout) << "1260 s after the challenge";
    clock_.set(osv::win::WallTime(kStart + 1200s));
    EXPECT_EQ(respond("bob", response), kOtpTimeout) << "issued for another user";
    EXPECT_EQ(respond("alice", response), 0) << "1200 s after the challenge";
    ws_->newProcess();
    EXPECT_EQ(respond("alice", response), kOtpTimeout) << "used twice";

    // A stamp never issued: the response restamped a minute later.
    std::uint8_t bytes[40];
    const std::size_t n = decodeOtpText(response, bytes);
    bytes[3] = static_cast<std::uint8_t>((bytes[3] + 1) % 60);
    std::string restamped(otpTextSize(n), '\0');
    encodeOtpText(std::span(bytes, n), restamped);
    ws_->newProcess();
    EXPECT_EQ(respond("alice", restamped.c_str()), kOtpTimeout);
}

TEST_F(OtpTest, AChallengeOfTheYearsLastMinutePassesInTheNewYear) {
    clock_.set(osv::win::WallTime(kLastMinuteOfYear));
    // The passwords of March are not too old yet.
    kernel().Config.MaxLife.Set(999);
    ws_->storeConfig();
    logOnAlice();
    const std::string response = responseForAlice();
    clock_.advance(120s);
    EXPECT_EQ(respond("alice", response), 0);
}

TEST_F(OtpTest, RefusalsLeaveTheCurrentUserAndKeepTheChallenge) {
    logOnAlice();
    const std::string response = responseForAlice();

    // A wrong own key: the private key does not open. The challenge stays
    // answerable for the right response.
    std::uint8_t bytes[40];
    const std::size_t n = decodeOtpText(response, bytes);
    bytes[10] ^= 0x55;
    std::string wrong(otpTextSize(n), '\0');
    encodeOtpText(std::span(bytes, n), wrong);
    EXPECT_EQ(respond("alice", wrong.c_str()), kRsa);
    EXPECT_TRUE(kernel().CurrentUser.Name.IsEmpty());
    EXPECT_EQ(kernel().LoggedOn, 0);

    struct Case {
        std::string response;
        std::uint16_t room;
        std::pair<int, int> failure;
    };
    const Case cases[] = {
        {response.substr(0, 20), 40, {kBadArea, 0}},  // fewer than 20 bytes
        {response, 19, {kBadArea, 0}},                // more than the room
        {"a" + response, 40, {kNotFound, 0}},         // outside the alphabet
        {response + ";5", 40, {kNotFound, 0}},        // a bad end mark
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrown([&] { ReadResponse(kernel(), "alice", c.response, c.room); }), c.failure)
            << c.response;
    EXPECT_EQ(respond("nobody", response), kNotFound);
    EXPECT_TRUE(kernel().CurrentUser.Name.IsEmpty());

    ASSERT_EQ(respond("alice", response), 0);
    // Logged on already: refused as a failed logon.
    EXPECT_EQ(thrown([&] { ReadResponse(kernel(), "alice", response, 40); }),
              std::make_pair(int(kLoginFailure), int(kNoRelogon)));
}

TEST_F(OtpTest, ADisabledUserIsRefused) {
    ws_->addUser({.name = "carl", .password = "Secret-3"});
    ASSERT_EQ(ws_->logOn("carl", "Secret-3").first, 1);
    const std::string challenge = challengeFor("carl");
    const std::string response = answer(challenge);
    ws_->newProcess();
    ws_->ws().becomeUser("KVX_KERNEL", kKernelKeys);
    CKVXUSER carl = storedUser(kernel(), "CARL");
    carl.Disabled.Set(1);
    kernel().UserDb->PutUser(carl);
    ws_->newProcess();
    EXPECT_EQ(thrown([&] { ReadResponse(kernel(), "carl", response, 40); }),
              std::make_pair(int(kLoginFailure), int(kUserDisable)));
    EXPECT_EQ(kernel().LoggedOn, 0);
}

TEST_F(OtpTest, TheLogonByResponseAsksForANewPassword) {
    logOnAlice();
    const std::string response = responseForAlice();
    const auto [result, status] = ws_->logOnWithResponse("alice", response);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::make_pair(int(status.code), int(status.reason)), std::make_pair(27, 2007));
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "ALICE");
}

TEST_F(OtpTest, ChallengeRefusals) {
    std::string text(KVX_OTP_CHALLENGE_TEXT_SIZE, '\0');
    EXPECT_EQ(attempt([&] { WriteChallenge(kernel(), "nobody", text, 1); }).code, kNotFound);
    // Nobody logged on answers nothing.
    std::string out(KVX_OTP_RESPONSE_TEXT_SIZE, '\0');
    EXPECT_EQ(
        attempt([&] { ReadChallenge(kernel(), "0000 0000 0000 0000 0000 0000 0000 0000 ", 40, out); }).code,
        kNoIandA);
    logOnAlice();
    struct Case {
        std::string challenge;
        std::uint16_t room;
        int code;
    };
    const Case cases[] = {
        {"00000;3", 40, kBadArea},                     // 3 bytes: no stamp
        {std::string(72, 'Z') + "00", 200, kBadArea},  // 45 bytes: over the work area
        {"1234 5678 ", 40, kValidate},                 // month 8 day 0x86: no date
        {"1234 567l ", 40, kNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attempt([&] { ReadChallenge(kernel(), c.challenge, c.room, out); }).code, c.code)
            << c.challenge;
}

TEST_F(OtpTest, TheExportsRefuseNullsAndResponseWriteDoesNothing) {
    tdKVXVALIDATE status{};
    char text[KVX_OTP_CHALLENGE_TEXT_SIZE];
    EXPECT_EQ(KVXOTPChallengeWrite(nullptr, text, nullptr, 1, &status), 0);
    EXPECT_EQ(status.code, kBadArea);
    status = {};
    EXPECT_EQ(KVXOTPResponseRead("alice", nullptr, 40, &status), 0);
    EXPECT_EQ(status.code, kBadArea);
    status.code = 7;
    status.reason = 99;
    EXPECT_EQ(KVXOTPResponseWrite(nullptr, nullptr, &status), 1);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(status.reason, 99);

    status = {};
    ASSERT_EQ(KVXOTPChallengeWrite("alice", text, nullptr, KVX_OTP_KEY_COPY, &status), 1);
    EXPECT_LT(std::string(text).size(), 50u);
    EXPECT_EQ(KVXOTPChallengeWrite("alice", text, nullptr, KVX_OTP_HOLDER_COPY, &status), 1);
    // RSA under the holder's key, then Blowfish: a text for more than 4 + 16 bytes.
    EXPECT_GT(std::string(text).size(), 100u);
    EXPECT_LT(std::string(text).size(), std::size_t(KVX_OTP_CHALLENGE_TEXT_SIZE));
}

}  // namespace
}  // namespace osv::kvx::testing
