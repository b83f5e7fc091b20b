// One-time passwords across the processes of one machine root: the table of
// issued challenges is shared while any process holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

namespace osv::kvx::testing {
namespace {

// Two workstations, each its own machine root: ULLA is exported from A and
// imported at B, where she logs on; A's challenge on her key copy is
// answered at B, and a process of A logs her on by the response.
TEST(OtpTwoRoots, AKeyCopyChallengeOfOneWorkstationIsAnsweredAtAnother) {
    osv::testing::TempRoot rootA;
    closeIssuedChallenges();
    LogonWorkstation a;
    a.addUser({.name = "ulla", .password = "Secret-9"});
    a.ws().logOn("KVX_KERNEL", kKernelKeys, 4001, 0xFF);
    Bytes file(8192, 0);
    tdKVXUSERTRANSFER exportRequest{};
    std::memcpy(exportRequest.name, "ULLA", 4);
    exportRequest.fullRecord = 1;
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserExport(&exportRequest, file.data(), 8192, &status), 1) << status.code;

    osv::testing::ChildProcess processOfA({OSV_OTP_CHILD});
    EXPECT_EQ(processOfA.ask("start"), "start - 0");
    const auto reply = words(processOfA.ask("challenge ulla 1"));
    ASSERT_EQ(reply.size(), 4u);
    ASSERT_EQ(reply[1], "1");
    std::string challenge = reply[3];
    std::replace(challenge.begin(), challenge.end(), '_', ' ');

    std::string response(KVX_OTP_RESPONSE_TEXT_SIZE, '\0');
    {
        osv::testing::TempRoot rootB;
        LogonWorkstation b;
        b.ws().logOn("KVX_KERNEL", kKernelKeys, 4001, 0xFF);
        tdKVXUSERTRANSFER importRequest{};
        importRequest.acceptUnsigned = 1;
        ASSERT_EQ(KVXUserImport(&importRequest, file.data(), &status), 1) << status.code;
        b.forgetLogon();
        b.logOn("ulla", "Secret-9");
        ASSERT_EQ(b.kernel().LoggedOn, 1);
        ASSERT_EQ(b.kernel().CurrentUser.Name.Get(), "ULLA");
        ReadChallenge(b.kernel(), challenge, 40, response);
        closeIssuedChallenges();
    }
    a.ws().makeCurrent();
    response.resize(response.find('\0'));
    std::replace(response.begin(), response.end(), ' ', '_');
    EXPECT_EQ(processOfA.ask("respond ulla " + response), "respond 1 0 0 ULLA");
    processOfA.send("quit");
    EXPECT_EQ(processOfA.wait(), 0);
    closeIssuedChallenges();
}

}  // namespace
}  // namespace osv::kvx::testing
