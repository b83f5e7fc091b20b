// The program as the agent starts it, on a machine root where the security
// library cannot start (nothing installed): the run ends early, having
// written nothing, and says so in its exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/enterprise/backend.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

using namespace osv::enterprise;

TEST(ZelliganProgram, WithoutAnInstallationNothingIsCopied) {
    osv::testing::TempRoot root;
    const std::string db = (root.dir() / "MY AUDIT.AUD").string();
    openBackend(db, OpenMode::Create)->createTables();
    // The path given as two words comes back together as one.
    const auto slash = db.rfind('/');
    const auto result = osv::testing::run({OSV_ZELLIGAN, db.substr(0, slash) + "/MY", "AUDIT.AUD"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(openBackend(db, OpenMode::Existing)->auditRows().empty());
    // No audit database appears where none was made.
    const auto none = osv::testing::run({OSV_ZELLIGAN});
    EXPECT_EQ(none.status, 1);
    EXPECT_FALSE(std::filesystem::exists(root.dir() / "OSTRIVAL.AUD"));
}
