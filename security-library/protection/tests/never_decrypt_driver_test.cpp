// The never-decrypt table as the driver (a real osvskd) holds it, and the
// reload flag that makes lookups rebuild the lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/testing/service_process.h"
#include "security-library/protection/never_lists.h"
#include "security-library/protection/tests/support/never_list_fixture.h"

namespace {

using namespace osv::kvx::testing;

std::vector<std::string> programs(int first, int last) {
    std::vector<std::string> out;
    for (int k = first; k <= last; ++k) out.push_back("prog" + std::to_string(k) + ".exe");
    return out;
}

std::vector<std::string> driverTable() {
    return osv::driver::ControlClient().status().neverDecrypt;
}

class NeverDecryptDriver : public NeverListFixture {
  protected:
    osv::driver::testing::ServiceProcess service;
};

TEST_F(NeverDecryptDriver, TheDriverGetsTheFirstTenAndLosesWhatTheFileLost) {
    writeNeverDec(listOf(programs(1, 12)));
    ASSERT_EQ(KORVID_BuildNeverEncryptList(), 1);
    EXPECT_EQ(driverTable(), programs(1, 10));

    // Rewritten with three: after the reload the driver holds those three.
    writeNeverDec(listOf(programs(20, 22)));
    ASSERT_EQ(SKSetReloadFlag(), 0);
    EXPECT_FALSE(onList("/x/letter.doc"));
    EXPECT_EQ(driverTable(), programs(20, 22));
    const osv::driver::NeverDecryptTable table = osv::kvx::NeverLists::instance().neverDecryptTable();
    for (std::size_t k = 3; k < table.programs.size(); ++k) EXPECT_EQ(table.programs[k], "") << k;

    // Rewritten with none: the table is emptied.
    writeNeverDec(listOf({}));
    ASSERT_EQ(SKSetReloadFlag(), 0);
    EXPECT_TRUE(onList("/x/setup.exe"));
    EXPECT_TRUE(driverTable().empty());
    for (const std::string& p : osv::kvx::NeverLists::instance().neverDecryptTable().programs)
        EXPECT_EQ(p, "");
}

// Records with a bad checksum are skipped but count toward the ten read.
TEST_F(NeverDecryptDriver, ABadRecordCountsTowardTheTen) {
    TestList list = listOf(programs(1, 11));
    list.records[1].checksum = 0;
    writeNeverDec(list);
    ASSERT_EQ(KORVID_BuildNeverEncryptList(), 1);
    std::vector<std::string> expected = programs(1, 10);
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(driverTable(), expected);
}

// A list that cannot be read whole fails the build and leaves the driver's
// table as it was.
TEST_F(NeverDecryptDriver, ACutListLeavesTheDriversTable) {
    writeNeverDec(listOf(programs(1, 2)));
    ASSERT_EQ(KORVID_BuildNeverEncryptList(), 1);
    TestList cut = listOf(programs(5, 6));
    cut.count = 3;
    writeNeverDec(cut);
    EXPECT_EQ(KORVID_BuildNeverEncryptList(), 2);
    EXPECT_EQ(driverTable(), programs(1, 2));
    // The patterns were all read: they answer.
    EXPECT_TRUE(onList("/x/setup.exe"));
}

// Lookups rebuild only when the flag says the files changed.
TEST_F(NeverDecryptDriver, LookupsRebuildOnlyAfterTheReloadFlag) {
    writeNeverEnc(listOf({"*.aaa"}));
    EXPECT_TRUE(onList("/x/1.aaa"));  // the first question of a process finds the flag set

    writeNeverEnc(listOf({"*.bbb"}));
    EXPECT_TRUE(onList("/x/1.aaa"));
    EXPECT_FALSE(onList("/x/1.bbb"));

    ASSERT_EQ(SKSetReloadFlag(), 0);
    EXPECT_FALSE(onList("/x/1.aaa"));
    EXPECT_TRUE(onList("/x/1.bbb"));
}

// A build that failed keeps serving until the next reload.
TEST_F(NeverDecryptDriver, AFailedBuildServesUntilTheNextReload) {
    TestList broken = listOf({"*.aaa", "*.bbb"});
    broken.count = 3;
    writeNeverEnc(broken);
    EXPECT_TRUE(onList("/x/1.bbb"));
    writeNeverEnc(listOf({"*.ccc"}));
    EXPECT_TRUE(onList("/x/1.bbb"));
    EXPECT_FALSE(onList("/x/1.ccc"));
    ASSERT_EQ(SKSetReloadFlag(), 0);
    EXPECT_TRUE(onList("/x/1.ccc"));
}

}  // namespace
