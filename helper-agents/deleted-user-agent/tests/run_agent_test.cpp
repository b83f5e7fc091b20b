// The run around the walk: where the path comes from, the boxes of a missing
// configuration, and one copy at a time.
#include "helper-agents/deleted-user-agent/run_agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "helper-agents/deleted-user-agent/tests/fake_seams.h"
#include "platform/win/testing/temp_root.h"

namespace osv::helpers {
namespace {

using testing::FakeKvx;
using testing::FakeTable;
using testing::FakeUi;

struct PathCase {
    const char* commandLine;
    std::optional<std::string> directory;
    std::optional<std::string> path;
};

// The cases fix the precedence: a command line wins over the directory and is taken whole, spaces
// included. A directory gets a slash only when it lacks one, and one of 5000 characters gives no
// path at all.
TEST(FenwarisPath, CommandLineThenDirectory) {
    const PathCase cases[] = {
        {"/given/db file.DB", std::string("/ent/"), std::string("/given/db file.DB")},
        {"", std::string("/ent/"), std::string("/ent/THVDUSER.DB")},
        {"", std::string("/ent"), std::string("/ent/THVDUSER.DB")},
        // An empty directory is no configuration, never the current folder.
        {"", std::string(""), std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"", std::string(5000, 'a'), std::nullopt},
    };
    // Cutting the directory to 20 characters keeps the 5000-character case from flooding a failure
    // message.
    for (const auto& c : cases)
        EXPECT_EQ(deletedUsersDbPath(c.commandLine, c.directory), c.path)
            << "'" << c.commandLine << "' dir " << c.directory.value_or("<none>").substr(0, 20);
}

// A run that succeeds unless a test changes a field: CLERK is logged on, the directory is the
// fake's default, and neither of the two rows matches a user held by the fake.
struct AgentRun {
    osv::testing::TempRoot root;
    FakeKvx kvx;
    FakeTable table;
    FakeUi ui;
    AgentRun() {
        kvx.current = testing::id20(0xC0);
        kvx.users[testing::id20(0xC0)] = {"CLERK", 4003};
        table.rows = {testing::id20(1), testing::id20(2)};
    }
};

TEST(FenwarisRun, WalksTheConfiguredDatabaseOnce) {
    AgentRun r;
    // Without its trailing slash the directory also shows that the run joins the path as
    // deletedUsersDbPath does.
    r.kvx.directory = "/ent";
    std::optional<WalkResult> walked;
    EXPECT_EQ(RunDeletedUserAgent(r.kvx, r.table, r.ui, "", &walked), 0);
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->rows, 2u);
    EXPECT_EQ(r.table.paths, std::vector<std::string>{"/ent/THVDUSER.DB"});
    EXPECT_EQ(r.kvx.starts, 1);
    EXPECT_EQ(r.kvx.terms, 1);
}

TEST(FenwarisRun, NoConfigurationShowsItsBoxAndOpensNothing) {
    // A missing directory and an empty one must end the same way.
    for (const auto& directory : {std::optional<std::string>(), std::optional<std::string>("")}) {
        AgentRun r;
        r.kvx.directory = directory;
        EXPECT_EQ(RunDeletedUserAgent(r.kvx, r.table, r.ui, ""), kExitRefused);
        ASSERT_EQ(r.ui.boxes.size(), 1u);
        EXPECT_EQ(r.ui.boxes[0].text, "Cannot find Registry entry for database full path.");
        EXPECT_EQ(r.ui.boxes[0].caption, "Tavisk Ostrival Delete List Agent");
        EXPECT_EQ(r.table.opens, 0);
        // The library was started before the path was found missing, so it still has to be ended
        // once.
        EXPECT_EQ(r.kvx.terms, 1);
    }
}

TEST(FenwarisRun, LibraryThatDoesNotStartShowsNoBoxButFails) {
    AgentRun r;
    r.kvx.startFails = true;
    EXPECT_EQ(RunDeletedUserAgent(r.kvx, r.table, r.ui, "/x.DB"), kExitRefused);
    EXPECT_TRUE(r.ui.boxes.empty());
    EXPECT_EQ(r.table.opens, 0);
}

TEST(FenwarisRun, OpenFailureShowsItsBoxWithThePath) {
    AgentRun r;
    r.table.openFails = true;
    // The %s in the path must reach the box unchanged, which fails if the path is ever used as a
    // format string.
    EXPECT_EQ(RunDeletedUserAgent(r.kvx, r.table, r.ui, "/somewhere/%s.DB"), kExitRefused);
    ASSERT_EQ(r.ui.boxes.size(), 1u);
    EXPECT_EQ(r.ui.boxes[0].text, "Database initialization failed.\nDatabase: /somewhere/%s.DB");
    EXPECT_EQ(r.ui.boxes[0].caption, "Tavisk Ostrival Delete List Agent");
}

// Two promises fix the order: the first copy reports that it is inside open, the second runs to
// its end, and only then is the first released.
TEST(FenwarisTwoCopies, OnlyOneOpensTheTable) {
    // The first copy is held inside its open until the second has ended: the
    // second must end at once, without opening.
    osv::testing::TempRoot root;
    FakeTable table;
    table.rows = {testing::id20(1)};
    std::promise<void> secondEnded;
    std::shared_future<void> ended = secondEnded.get_future().share();
    std::promise<void> firstInOpen;
    // A promise can be set only once, so a second open of this table would throw here.
    table.duringOpen = [&] {
        firstInOpen.set_value();
        ended.wait();
    };
    // The thread uses table and the promises by reference, so it has to be joined before they go
    // out of scope.
    std::thread first([&] {
        FakeKvx kvx;
        kvx.current = testing::id20(0xC0);
        FakeUi ui;
        RunDeletedUserAgent(kvx, table, ui, "/x.DB");
    });
    firstInOpen.get_future().wait();
    FakeKvx kvx2;
    FakeUi ui2;
    // This table has no hook, so a second copy that wrongly opened it would not block but would be
    // counted in the sum below.
    FakeTable table2;
    const auto started = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT matters up to the join: an early return would destroy a running
    // std::thread and end the whole test program.
    EXPECT_EQ(RunDeletedUserAgent(kvx2, table2, ui2, "/x.DB"), 0);
    // The first copy cannot finish until secondEnded is set, so a second copy that waited for it
    // with a timeout would show up as elapsed time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    secondEnded.set_value();
    first.join();
    EXPECT_EQ(table.opens + table2.opens, 1);
    // The copy that gives way still ends the library once.
    EXPECT_EQ(kvx2.terms, 1);
}

}  // namespace
}  // namespace osv::helpers
