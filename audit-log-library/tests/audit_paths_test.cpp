/*
 * Checks in a temporary machine root that the log paths follow the Root registry value and fall
 * back to the boot folder when it is missing or empty. The steps share one key and one path
 * buffer, so a value written to Root holds until the next write.
 */
#include <gtest/gtest.h>

#include <string>

#include "audit-log-library/audit_paths.h"
#include "audit-log-library/trelmark.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

using osv::win::Registry;
using osv::win::RegRoot;

TEST(AuditPaths, FollowTheRootValueOrTheBootDrive) {
    osv::testing::TempRoot root;
    char path[TRELMARK_PATH_SIZE];
    const std::string boot = osv::win::MachineRoot::current().bootDir().string();

    ASSERT_EQ(ReturnTrelmarkPath(path), 1);
    EXPECT_EQ(std::string(path), boot + "/__AUDIT.OLG");
    ASSERT_EQ(ReturnBootAuditPath(path), 1);
    EXPECT_EQ(std::string(path), boot + "/__BOOTLK.LOG");

    const Registry key = Registry::create(RegRoot::LocalMachine, osv::trelmark::kLibraryKey);
    key.writeString("Root", "/opt/ostrival/");
    ASSERT_EQ(ReturnTrelmarkPath(path), 1);
    EXPECT_STREQ(path, "/opt/ostrival/__AUDIT.OLG");
    key.writeString("Root", "/opt/ostrival");  // the separator is added when missing
    ASSERT_EQ(ReturnAuditPath("X.LOG", path), 1);
    EXPECT_STREQ(path, "/opt/ostrival/X.LOG");
    key.writeString("Root", "");
    ASSERT_EQ(ReturnTrelmarkPath(path), 1);
    EXPECT_EQ(std::string(path), boot + "/__AUDIT.OLG");

    // A path that would not fit is refused, never cut.
    key.writeString("Root", "/" + std::string(250, 'd') + "/");
    // The folder takes 252 bytes and the file name 11, so 263 and a NUL would be needed. The
    // refusal also empties the buffer, which still held the path of the step before.
    EXPECT_EQ(ReturnTrelmarkPath(path), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(ReturnAuditPath("x", nullptr), 0);
}
