// One-time passwords across the processes of one machine root: the table of
// issued challenges is shared while any process holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/otp.h"
#include "security-library/kernel/otp_issued_challenges.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class OtpProcesses : public ::testing::Test {
  protected:
    OtpProcesses() {
        closeIssuedChallenges();
        alice_ = ws_.addUser({.name = "alice", .password = "Secret-1"});
    }
    ~OtpProcesses() override { closeIssuedChallenges(); }

    // Alice's answer, made here with her unsealed keys (nothing of this
    // process joins the table or the shared block).
    std::string answer(const std::string& challenge) {
        ws_.kernel().CurrentUser = alice_;
        ws_.kernel().LoggedOn = 1;
        std::string text(KVX_OTP_RESPONSE_TEXT_SIZE, '\0');
        ReadChallenge(ws_.kernel(), challenge, 40, text);
        text.resize(text.find('\0'));
        std::replace(text.begin(), text.end(), ' ', '_');
        return text;
    }

    // A challenge for alice on her key copy, written by the child.
    std::string challengeFrom(osv::testing::ChildProcess& child) {
        const auto reply = words(child.ask("challenge alice 1"));
        EXPECT_EQ(reply.size(), 4u);
        EXPECT_EQ(reply.at(1), "1");
        std::string text = reply.at(3);
        std::replace(text.begin(), text.end(), '_', ' ');
        return text;
    }

    osv::testing::TempRoot root_;
    LogonWorkstation ws_;
    CKVXUSER alice_;
};

TEST_F(OtpProcesses, AChallengeWrittenInOneProcessIsAnsweredInAnother) {
    osv::testing::ChildProcess writer({OSV_OTP_CHILD});
    osv::testing::ChildProcess reader({OSV_OTP_CHILD});
    EXPECT_EQ(writer.ask("start"), "start - 0");
    EXPECT_EQ(reader.ask("start"), "start - 0");
    const std::string response = answer(challengeFrom(writer));
    EXPECT_EQ(reader.ask("respond alice " + response), "respond 1 0 0 ALICE");
    writer.send("quit");
    reader.send("quit");
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(reader.wait(), 0);
}

TEST_F(OtpProcesses, AChallengeTheRootForgotFailsAsTooOld) {
    std::string response;
    {
        osv::testing::ChildProcess writer({OSV_OTP_CHILD});
        EXPECT_EQ(writer.ask("start"), "start - 0");
        response = answer(challengeFrom(writer));
        writer.send("quit");
        EXPECT_EQ(writer.wait(), 0);
    }
    // The last process holding the table is gone, and the table with it.
    osv::testing::ChildProcess reader({OSV_OTP_CHILD});
    EXPECT_EQ(reader.ask("start"), "start - 0");
    EXPECT_EQ(reader.ask("respond alice " + response), "respond 0 41 0 -");
    reader.send("quit");
    EXPECT_EQ(reader.wait(), 0);
}

}  // namespace
}  // namespace osv::kvx::testing
