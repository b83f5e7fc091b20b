// The boot-lock removal markers: internal users whose password every
// installation knows, which therefore never log anybody on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/boot_markers.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/password_digest.h"
#include "security-library/kernel/registry_settings.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

// Checks users of class 4006 that serve as flags: whether they exist is what the query reports,
// and logging on as one is refused. The fixture's workstation supplies the kernel, its databases
// and the audit list. A test adds users, logs one on, calls the exported functions and then
// compares the status block with what the databases hold. The exports act for whoever is logged
// on, so a logon has to come first, and the tests also pin down the answer when there is none.
const std::string kMarkerPassword(10, '\v');

class BootMarkersTest : public ::testing::Test {
  protected:
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    // Declared before ws_, so it is built first and destroyed last: the workstation lives wholly
    // within its lifetime.
    osv::testing::TempRoot root_;
    // Held by pointer so that a test can throw the workstation away and start again with an empty
    // one.
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(BootMarkersTest, AnInternalUserWithAMiniRecordLogsNobodyOn) {
    // The third name is no marker name. It is refused like the others, which ties the refusal to
    // class 4006 and not to the name.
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
        // A refused logon must also leave no trace of the user in the kernel, not just return 0.
        EXPECT_EQ(kernel().LoggedOn, 0);
        EXPECT_TRUE(kernel().CurrentUser.Name.IsEmpty());
    }
    ws().newProcess();
    EXPECT_EQ(ws().logOn("plain", kMarkerPassword).first, 1);
}

TEST_F(BootMarkersTest, TheMarkersPasswordIsASettingWithTheSharedDefault) {
    EXPECT_EQ(std::string(markerPassword()), kMarkerPassword);
    // The default was already read once above, so the next check also shows that a later change of
    // the setting is picked up.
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
    // The second flag tells whether REMOVE2 exists, not how many markers there are: "only the
    // second" and "both" give 1, "only the first" gives 0. With no marker the call itself returns
    // 0 with code 10.
    const Row rows[] = {
        {"none", {}, 0, 10, 0},
        {"only the first", {"\tREMOVE1"}, 1, 0, 0},
        {"only the second", {"\tREMOVE2"}, 1, 0, 1},
        {"both", {"\tREMOVE1", "\tREMOVE2"}, 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Destroys the old workstation before the new one is built. Assignment alone would
        // construct the new one while the old still existed.
        ws_.reset();
        ws_ = std::make_unique<LogonWorkstation>();
        ws().addUser({.name = "reader", .password = "Pass-1"});
        for (const char* marker : row.markers)
            ws().addUser({.name = marker, .password = kMarkerPassword, .userClass = 4006});
        ASSERT_EQ(ws().logOn("reader", "Pass-1").first, 1);
        // 77 is a value the query never returns here, so an expected 0 proves that the call wrote
        // it.
        std::int32_t second = 77;
        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXQueryBootlockRemove(&second, &status), row.result);
        EXPECT_EQ(status.code, row.code);
        EXPECT_EQ(second, row.second);

        // Without a logon the answer is 0 with code 19, and the flag is set to 0 even in the rows
        // where REMOVE2 exists.
        ws().forgetLogon();
        second = 77;
        status = {};
        EXPECT_EQ(KVXQueryBootlockRemove(&second, &status), 0);
        EXPECT_EQ(status.code, 19);
        EXPECT_EQ(second, 0);
    }
}

// ---- asking for the removal and withdrawing it ------------------------------------

class MarkerRequestTest : public BootMarkersTest {
  protected:
    void SetUp() override {
        // Right 0x20 is the one that counts. The second user's 0xDF is 0xFF without 0x20, so it
        // holds every other bit of that byte and is still turned away.
        ws().addUser({.name = "boss", .password = "Boss-1", .userClass = 4002, .rights = 0x20});
        ws().addUser({.name = "sec", .password = "Sec-1", .rights = 0xDF});
    }
    bool exists(std::string_view name, CKVXDatabase& db) {
        std::uint32_t offset = 0;
        return db.FindByName(name, offset) != 0;
    }
    std::pair<int, std::int32_t> query() {
        std::int32_t second = 0;
        tdKVXVALIDATE status{};
        const int result = KVXQueryBootlockRemove(&second, &status);
        return {result, second};
    }
};

TEST_F(MarkerRequestTest, AUserManagerAsksAndWithdrawsWithoutAuditingTheMarkers) {
    ASSERT_EQ(ws().logOn("boss", "Boss-1").first, 1);
    // Clears what the logon recorded, so that the loop at the end sees only events caused by the
    // marker calls.
    ws().audit().clear();

    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXRequestBootlockRemove(0, &status), 1) << status.code << "/" << status.reason;
    const CKVXUSER first = storedUser(kernel(), "\tREMOVE1");
    EXPECT_EQ(first.UserClass.Get(), 4006);
    EXPECT_EQ(first.Rights.Get(), 0u);
    EXPECT_TRUE(first.Loggable.IsSet());
    EXPECT_TRUE(exists("\tREMOVE1", *kernel().MiniDb));
    EXPECT_EQ(query(), std::make_pair(1, 0));

    // Asking again for a marker that exists is refused with code 22; it is not taken as a silent
    // success.
    status = {};
    EXPECT_EQ(KVXRequestBootlockRemove(0, &status), 0);
    EXPECT_EQ(status.code, 22);
    status = {};
    // 0 asks for REMOVE1 and the nonzero values used in these tests, 7 here and 1 further down,
    // ask for REMOVE2.
    ASSERT_EQ(KVXRequestBootlockRemove(7, &status), 1);
    EXPECT_TRUE(exists("\tREMOVE2", *kernel().MiniDb));
    EXPECT_EQ(query(), std::make_pair(1, 1));

    // The 55 must survive: a successful withdrawal does not touch the caller's status block.
    tdKVXVALIDATE untouched{};
    untouched.code = 55;
    EXPECT_EQ(KVXCancelBootlockRemove(&untouched), 1);
    EXPECT_EQ(untouched.code, 55);
    for (const char* name : {"\tREMOVE1", "\tREMOVE2"}) {
        EXPECT_FALSE(exists(name, *kernel().UserDb)) << name;
        EXPECT_FALSE(exists(name, *kernel().MiniDb)) << name;
    }
    EXPECT_EQ(query(), std::make_pair(0, 0));
    // Nothing left to withdraw: still 1.
    EXPECT_EQ(KVXCancelBootlockRemove(&untouched), 1);
    // Markers are no users anyone manages: neither their addition nor their
    // deletion is audited.
    for (const AuditEvent& e : ws().audit()) ADD_FAILURE() << e.code << " " << e.text1 << " " << e.text2;
}

TEST_F(MarkerRequestTest, OthersCanNeitherAskNorWithdraw) {
    ASSERT_EQ(ws().logOn("boss", "Boss-1").first, 1);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXRequestBootlockRemove(1, &status), 1);

    // Ends the manager's logon, while the marker stays in the databases for the checks below.
    ws().newProcess();
    status = {};
    EXPECT_EQ(KVXRequestBootlockRemove(0, &status), 0);
    EXPECT_EQ(status.code, 19);
    ASSERT_EQ(ws().logOn("sec", "Sec-1").first, 1);
    status = {};
    EXPECT_EQ(KVXRequestBootlockRemove(0, &status), 0);
    EXPECT_EQ(status.code, 31);
    EXPECT_FALSE(exists("\tREMOVE1", *kernel().UserDb));
    // The return value is 1 although this user may not withdraw anything. Only the databases show
    // that the marker is still there.
    EXPECT_EQ(KVXCancelBootlockRemove(&status), 1);
    EXPECT_TRUE(exists("\tREMOVE2", *kernel().UserDb));
    EXPECT_TRUE(exists("\tREMOVE2", *kernel().MiniDb));
}

TEST_F(MarkerRequestTest, TheMarkerIsSealedUnderTheSettingsPassword) {
    // Has to be written before the request, because the marker is sealed while it is being
    // created.
    writeSetting(kSettingsKey, kMarkerPasswordValue, "Own-Marker-7");
    ASSERT_EQ(ws().logOn("boss", "Boss-1").first, 1);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXRequestBootlockRemove(0, &status), 1);

    auto unsealsWith = [&](std::string_view text) {
        // Each try starts from a freshly read record, since the digest of the tried password is
        // written into the probe and would otherwise carry over.
        CKVXUSER probe = storedUser(kernel(), "\tREMOVE1");
        tdKVXVALIDATE read{};
        EXPECT_EQ(kernel().MiniDb->GetMini(probe, &read, 1), 1);
        CKVXPASSWORD password;
        password.Set(text);
        PasswordDigest(password, probe, probe.PasswordDigest);
        return thrown([&] { UnsealByPassword(kernel(), probe); }).first == 0;
    };
    EXPECT_TRUE(unsealsWith("Own-Marker-7"));
    EXPECT_FALSE(unsealsWith(kMarkerPassword));
}

}  // namespace
}  // namespace osv::kvx::testing
