// The boot-lock removal markers: internal users whose password every
// installation knows, which therefore never log anybody on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/boot_markers.h"
#include "security-library/kernel/registry_settings.h"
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

TEST_F(BootMarkersTest, TheMarkersPasswordIsASettingWithTheSharedDefault) {
    EXPECT_EQ(std::string(markerPassword()), kMarkerPassword);
    writeSetting(kSettingsKey, kMarkerPasswordValue, "Own-Marker-7");
    EXPECT_EQ(std::string(markerPassword()), "Own-Marker-7");
}

TEST_F(BootMarkersTest, TheQuerySaysWhichMarkersExist) {
    struct Row {
        const char* what;
        std::vector<const char*> markers;
        int result;
        int code;
        std::int32_t second;
    };
    const Row rows[] = {
        {"none", {}, 0, 10, 0},
        {"only the first", {"\tREMOVE1"}, 1, 0, 0},
        {"only the second", {"\tREMOVE2"}, 1, 0, 1},
        {"both", {"\tREMOVE1", "\tREMOVE2"}, 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ws_.reset();
        ws_ = std::make_unique<LogonWorkstation>();
        ws().addUser({.name = "reader", .password = "Pass-1"});
        for (const char* marker : row.markers)
            ws().addUser({.name = marker, .password = kMarkerPassword, .userClass = 4006});
        ASSERT_EQ(ws().logOn("reader", "Pass-1").first, 1);
        std::int32_t second = 77;
        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXQueryBootlockRemove(&second, &status), row.result);
        EXPECT_EQ(status.code, row.code);
        EXPECT_EQ(second, row.second);

        ws().forgetLogon();
        second = 77;
        status = {};
        EXPECT_EQ(KVXQueryBootlockRemove(&second, &status), 0);
        EXPECT_EQ(status.code, 19);
        EXPECT_EQ(second, 0);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
