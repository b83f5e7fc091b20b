// Logons across real processes: one logs on as the agent does, the ones
// started afterwards take the user over by name and digest, a password
// change reaches the processes started after it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

std::unique_ptr<osv::testing::ChildProcess> startProcess() {
    return std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_LOGON_CHILD});
}

TEST(LogonProcesses, LaterProcessesTakeTheLogonAndThePasswordChangeOver) {
    osv::testing::TempRoot root;
    LogonWorkstation ws;
    ws.addUser({.name = "alice", .password = "Start-1"});

    // The agent-like process: nobody is named yet, then it logs on.
    auto agent = startProcess();
    EXPECT_EQ(agent->ask("start"), "start 0 0 0 - 0");
    EXPECT_EQ(agent->ask("logon alice Start-1"), "logon 1 0 0");

    // Two programs started afterwards run as the same user without a
    // password, and cannot log on again.
    auto first = startProcess();
    auto second = startProcess();
    for (auto* p : {first.get(), second.get()}) {
        EXPECT_EQ(p->ask("start"), "start 1 0 0 ALICE 1");
        EXPECT_EQ(p->ask("logon alice Start-1"), "logon 0 9 20");  // a user is logged on already
    }

    // One of them changes the password: a process started later takes the
    // user over with the new digest.
    EXPECT_EQ(second->ask("change Start-1 Next-22"), "change 1 0 0");
    auto later = startProcess();
    EXPECT_EQ(later->ask("start"), "start 1 0 0 ALICE 1");

    // The agent's own process knows nothing of the change until it starts
    // its kernel again, which then takes the new digest as well.
    EXPECT_EQ(agent->ask("start"), "start 1 0 0 ALICE 1");

    for (auto* p : {agent.get(), first.get(), second.get(), later.get()}) {
        p->send("quit");
        EXPECT_EQ(p->wait(), 0);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
