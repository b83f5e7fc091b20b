// The boot-lock removal markers: internal users whose password every
// installation knows, which therefore never log anybody on.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

const std::string kMarkerPassword(10, '\v');

class BootMarkersTest : public ::testing::Test {
  protected:
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(BootMarkersTest, AnInternalUserWithAMiniRecordLogsNobodyOn) {
    const char* const internal[] = {"\tREMOVE1", "\tREMOVE2", "internal"};
    for (const char* name : internal)
        ws().addUser({.name = name, .password = kMarkerPassword, .userClass = 4006});
    // A user of another class with the same password is not refused for it.
    ws().addUser({.name = "plain", .password = kMarkerPassword});
    for (const char* name : internal) {
        SCOPED_TRACE(name);
        ws().newProcess();
        const auto [result, status] = ws().logOn(name, kMarkerPassword);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(status.code, 9);
        EXPECT_EQ(kernel().LoggedOn, 0);
        EXPECT_TRUE(kernel().CurrentUser.Name.IsEmpty());
    }
    ws().newProcess();
    EXPECT_EQ(ws().logOn("plain", kMarkerPassword).first, 1);
}

}  // namespace
}  // namespace osv::kvx::testing
