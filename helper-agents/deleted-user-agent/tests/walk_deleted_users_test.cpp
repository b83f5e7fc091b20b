// The walk over a fake table: which rows are applied when reads, positioning
// or the open fail, and that nothing is applied while nobody is logged on.
#include "helper-agents/deleted-user-agent/walk_deleted_users.h"

#include <gtest/gtest.h>

#include "helper-agents/deleted-user-agent/tests/fake_seams.h"

namespace osv::helpers {
namespace {

using testing::FakeKvx;
using testing::FakeTable;
using testing::FakeUi;
using testing::id20;

const WalkTexts kTexts{"Caption", "Database initialization failed.\nDatabase: %s"};

struct Walk {
    FakeKvx kvx;
    FakeTable table;
    FakeUi ui;

    explicit Walk(std::size_t rows) {
        kvx.current = id20(0xC0);
        kvx.users[id20(0xC0)] = {"CLERK", 4003};
        for (std::size_t i = 0; i < rows; ++i) table.rows.push_back(id20(static_cast<std::uint8_t>(i + 1)));
    }
    WalkResult run(const std::string& path = "/ent/THVDUSER.DB") {
        return WalkDeletedUsers(kvx, table, ui, path, kTexts);
    }
    bool listed(std::size_t row) const {
        return kvx.listed.count(id20(static_cast<std::uint8_t>(row + 1))) != 0;
    }
};

TEST(FenwarisWalk, EmptyTableAppliesNothingAndCloses) {
    Walk w(0);
    const WalkResult r = w.run();
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.rows, 0u);
    EXPECT_TRUE(w.kvx.calls.empty());
    EXPECT_EQ(w.table.closes, 1);
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_EQ(w.ui.cursorOn, w.ui.cursorOff);
}

TEST(FenwarisWalk, EveryRowIsAppliedInOrder) {
    Walk w(5);
    const WalkResult r = w.run();
    EXPECT_EQ(r.rows, 5u);
    EXPECT_EQ(r.listed, 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(w.listed(i)) << i;
}

struct FailureCase {
    const char* name;
    std::optional<std::size_t> readFailsAt, skipFailsAfter, convertFailsAt;
    std::size_t applied;  // rows 0..applied-1 applied, none after
};

class FenwarisWalkFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FenwarisWalkFailure, EarlierRowsStayAppliedAndTheTableIsClosed) {
    const FailureCase& c = GetParam();
    Walk w(6);
    w.table.readFailsAt = c.readFailsAt;
    w.table.skipFailsAfter = c.skipFailsAfter;
    w.table.convertFailsAt = c.convertFailsAt;
    const WalkResult r = w.run();
    EXPECT_EQ(r.rows, c.applied);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(w.listed(i), i < c.applied) << "row " << i;
    EXPECT_EQ(w.table.closes, 1);
}

const FailureCase kFailures[] = {
    {"ReadFailsAtFirstRow", 0, std::nullopt, std::nullopt, 0},
    {"ReadFailsAtRowThree", 3, std::nullopt, std::nullopt, 3},
    // The record just read is still applied when the step past it fails.
    {"SkipFailsAfterRowTwo", std::nullopt, 2, std::nullopt, 3},
    {"SkipFailsAfterLastRow", std::nullopt, 5, std::nullopt, 6},
    // A row that cannot be converted is never applied as a zeroed record.
    {"ConvertFailsAtRowFour", std::nullopt, std::nullopt, 4, 4},
};

INSTANTIATE_TEST_SUITE_P(Edges, FenwarisWalkFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FenwarisWalk, NobodyLoggedOnAppliesNothing) {
    // Without the check every lookup fails, every row looks absent, and the
    // listing call would delete each user, primary users included.
    Walk w(3);
    w.kvx.current.reset();
    w.kvx.users[id20(1)] = {"OWNER", kPrimaryUserClass};
    const WalkResult r = w.run();
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.loggedOn);
    EXPECT_EQ(r.rows, 0u);
    EXPECT_TRUE(w.kvx.calls.empty());
    EXPECT_TRUE(w.kvx.listed.empty());
    EXPECT_EQ(w.kvx.users.count(id20(1)), 1u);
    EXPECT_EQ(w.table.closes, 1);
}

TEST(FenwarisWalk, OpenFailureShowsThePathAsPlainText) {
    Walk w(3);
    w.table.openFails = true;
    const std::string path = "/ent/%s%n %d/THVDUSER.DB";
    const WalkResult r = w.run(path);
    EXPECT_FALSE(r.opened);
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "Database initialization failed.\nDatabase: " + path);
    EXPECT_EQ(w.ui.boxes[0].caption, "Caption");
    EXPECT_TRUE(w.kvx.calls.empty());
    EXPECT_EQ(w.ui.cursorOn, w.ui.cursorOff);
}

TEST(FenwarisWalk, SecondWalkListsNothingAgain) {
    Walk w(4);
    w.run();
    w.kvx.calls.clear();
    const WalkResult again = w.run();
    EXPECT_EQ(again.rows, 4u);
    EXPECT_EQ(again.listed, 0u);
    for (const auto& c : w.kvx.calls) EXPECT_NE(c, "list");
}

}  // namespace
}  // namespace osv::helpers
