// The viewer's user check through its binding to the shared security library,
// on a workstation installed in the machine root: each row logs a user on in
// an agent-like process and starts the check as a program started afterwards,
// which takes that user over.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user.h"

namespace osv::kvx::testing {
namespace {

struct CheckRun {
    int status = -1;
    std::string output;  // standard output and error
};

CheckRun runCheck() {
    osv::testing::ChildProcess child(
        {"/bin/sh", "-c", "exec '" + std::string(OSV_VIEWER_LOGON_CHILD) + "' 2>&1"});
    auto status = child.wait(std::chrono::seconds(60));
    return {status.value_or(-1), child.output()};
}

std::unique_ptr<osv::testing::ChildProcess> startAgent() {
    auto p = std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD});
    EXPECT_EQ(p->ask("init"), "1 0 0");
    return p;
}

TEST(ViewerProgramLogon, TheLoggedOnUserDecidesWhoViewsAndWhoClears) {
    osv::testing::TempRoot root;
    LogonWorkstation ws;
    ws.addUser({.name = "ann", .password = "Ann-pass1", .rights = 0x01});
    ws.addUser({.name = "bob", .password = "Bob-pass1", .rights = 0xFFFFFFFE});
    ws.addUser(
        {.name = "GUEST", .password = "Guest-1", .userClass = 4004, .rights = 0x01, .id = guestIdentifier()});

    const struct {
        const char* who;  // nullptr: nobody logs on
        const char* password;
        const char* check;
        const char* mayClear;
        const char* box;  // nullptr: none
    } rows[] = {
        {nullptr, nullptr, "check 0 0 -", "may-clear 0",
         "You are not logged on to Ostrival. Please restart the computer and log on."},
        {"ann", "Ann-pass1", "check 1 1 ANN", "may-clear 1", nullptr},
        {"bob", "Bob-pass1", "check 1 0 BOB", "may-clear 0", nullptr},
        {"GUEST", "Guest-1", "check 0 0 -", "may-clear 0", "The Guest user cannot view audit information."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.who ? row.who : "nobody");
        std::unique_ptr<osv::testing::ChildProcess> agent;
        if (row.who) {
            agent = startAgent();
            EXPECT_EQ(agent->ask(std::string("logon ") + row.who + " " + row.password), "1 0 0");
        }
        const CheckRun run = runCheck();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(row.check), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(row.mayClear), std::string::npos) << run.output;
        if (row.box) {
            EXPECT_NE(run.output.find(row.box), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output.find("Ostrival Audit Viewer"), std::string::npos) << run.output;
        }
        if (agent) {
            // The end of the agent's session: nobody is named for the next row.
            EXPECT_EQ(agent->ask("term"), "1 0 0");
            agent->send("quit");
            EXPECT_EQ(agent->wait(), 0);
        }
    }
}

TEST(ViewerProgramLogon, WithoutTheSecurityLibraryInstalledTheViewerEnds) {
    osv::testing::TempRoot root;  // nothing installed
    const CheckRun run = runCheck();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("check 0 0 -"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Tavisk Ostrival is not installed on this system."), std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace osv::kvx::testing
