// Programs of the system on the shared library, each a process of its own:
// the agent-like one logs its user on, the programs started afterwards take
// the user over at their start (KVXIntlInit), a password change reaches the
// programs started after it, and the agent-like one's stop at the end of its
// session leaves nobody to take over. A user one program imports is found by
// the others at their next lookup.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/support/logon_workstation.h"

namespace osv::kvx::testing {
namespace {

std::unique_ptr<osv::testing::ChildProcess> startProgram() {
    auto p = std::make_unique<osv::testing::ChildProcess>(std::vector<std::string>{OSV_LIBRARY_CHILD});
    EXPECT_EQ(p->ask("init"), "1 0 0");
    return p;
}

TEST(LibraryProcesses, LogonTakeOverPasswordChangeAndTheEndOfTheSession) {
    osv::testing::TempRoot root;
    LogonWorkstation ws;
    ws.addUser({.name = "alice", .password = "Start-1"});
    ws.addUser({.name = "dora", .password = "Dora-1"});

    // The agent: nobody to take over at its start; then its user logs on.
    auto agent = startProgram();
    EXPECT_EQ(agent->ask("validate Start-1"), "0 19 0");
    EXPECT_EQ(agent->ask("logon alice Start-1"), "1 0 0");

    // Programs started afterwards run as that user and cannot log on again.
    auto first = startProgram();
    auto second = startProgram();
    for (auto* p : {first.get(), second.get()}) {
        EXPECT_EQ(p->ask("validate Start-1"), "1 0 0");
        EXPECT_EQ(p->ask("logon alice Start-1"), "0 9 20");  // refused: a user is logged on already
    }

    // One changes the password; a program started later takes the user over
    // with the new digest.
    EXPECT_EQ(second->ask("change Start-1 Next-22"), "1 0 0");
    auto later = startProgram();
    EXPECT_EQ(later->ask("validate Next-22"), "1 0 0");

    // One imports a user the others have never seen; each finds it at its
    // next lookup, through the index the importer published.
    const std::string exported = (root.dir() / "dora.deu").string();
    EXPECT_EQ(first->ask("export DORA " + exported), "1 0 0");
    ASSERT_EQ(ws.ws().users().DeleteByName("DORA"), 1);
    ASSERT_EQ(ws.ws().mini().DeleteByName("DORA"), 1);
    for (auto* p : {first.get(), second.get(), later.get()}) EXPECT_EQ(p->ask("find DORA"), "0 19 0");
    auto importer = startProgram();
    EXPECT_EQ(importer->ask("import " + exported), "1 0 0");
    for (auto* p : {first.get(), second.get(), later.get(), importer.get()})
        EXPECT_EQ(p->ask("find DORA"), "1 0 0");

    // The programs stop; the user stays named for the next one.
    for (auto* p : {first.get(), second.get(), later.get(), importer.get()})
        EXPECT_EQ(p->ask("term"), "1 0 0");
    auto afterThem = startProgram();
    EXPECT_EQ(afterThem->ask("validate Next-22"), "1 0 0");
    EXPECT_EQ(afterThem->ask("term"), "1 0 0");

    // The agent's stop at the end of the session takes its user out: a
    // program started then has nobody logged on.
    EXPECT_EQ(agent->ask("term"), "1 0 0");
    auto next = startProgram();
    EXPECT_EQ(next->ask("validate Next-22"), "0 19 0");

    for (auto* p :
         {agent.get(), first.get(), second.get(), later.get(), afterThem.get(), next.get(), importer.get()}) {
        p->send("quit");
        EXPECT_EQ(p->wait(), 0);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
