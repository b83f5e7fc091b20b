// KVXUserSet: renaming, disabling and changing the rights of a user, who
// may do it, and what a refused or failed change leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/tests/failing_allocations.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

// Drives KVXUserSet with changed copies of stored users and compares the result with the user
// database, the mini database, the audit and a later logon. The fixture adds a primary user with
// the user-management right; a test adds its own users first, while the kernel user is current,
// and then logs a manager on, which also empties the audit. From there a change goes through set,
// and the helpers read back what was stored. Tests of refusals compare whole files, so that a
// partial write shows too.
constexpr const char* kAdminPassword = "Admin-Pass1";

// The whole field is cleared first: BEA written over OLDNAME would otherwise read BEANAME. The
// length is not checked, so the name must be shorter than the field to stay terminated.
void setName(tdKVXUSER& record, std::string_view name) {
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, name.data(), name.size());
}

// Keeps the order of the events, so a comparison with a list also checks which event was written
// first.
std::vector<int> codes(const std::vector<AuditEvent>& events) {
    std::vector<int> out;
    for (const AuditEvent& e : events) out.push_back(e.code);
    return out;
}

class UserSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ws().addUser({.name = "boss", .password = kAdminPassword, .userClass = 4002, .rights = 0x20});
    }
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    // The audit is emptied after the logon, so the tests count the events of the change alone. An
    // ASSERT that fails here leaves this helper and not the test that called it.
    void logOnAdmin() {
        ASSERT_EQ(ws().logOn("boss", kAdminPassword).first, 1);
        ws().audit().clear();
    }
    // The record is taken by reference because KVXUserSet writes into it: after a rename it holds
    // the name as stored, in upper case.
    std::pair<int, tdKVXVALIDATE> set(tdKVXUSER& record) {
        tdKVXVALIDATE status{};
        const int result = KVXUserSet(&record, &status);
        return {result, status};
    }
    bool hasUser(std::string_view name) {
        std::uint32_t offset = 0;
        return kernel().UserDb->FindByName(name, offset) != 0;
    }
    bool hasMini(std::string_view name) {
        std::uint32_t offset = 0;
        return kernel().MiniDb->FindByName(name, offset) != 0;
    }
    CKVXUSER storedMini(std::string_view name) {
        CKVXUSER user;
        user.Name.Set(name);
        tdKVXVALIDATE status{};
        // EXPECT and not ASSERT, since a function that returns a value cannot use the latter. If
        // the read fails, the user comes back as far as it was filled.
        EXPECT_EQ(kernel().MiniDb->GetMini(user, &status, 1), 1) << status.code;
        return user;
    }

    // The root comes before the workstation, so it is created first and removed last.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(UserSetTest, OnlyASuperOrPrimaryUserWithTheUserManagementRightMayChangeUsers) {
    const CKVXUSER target = ws().addUser({.name = "target", .password = "Pass-1"});
    struct Row {
        const char* who;
        std::uint16_t userClass;
        std::uint32_t rights;
        std::pair<int, int> code;
    };
    // 0xDF is 0xFF without 0x20, that is, every other right of the byte. The rows so separate the
    // two conditions: class without the right, the right without the class, and both together.
    const Row rows[] = {
        {"guest", 4004, 0xFF, {31, 0}},
        {"secondary with every right", 4003, 0xFF, {31, 0}},
        {"primary without 0x20", 4002, 0xDF, {31, 0}},
        {"primary with 0x20", 4002, 0x20, {0, 0}},
        {"super without 0x20", 4001, 0xDF, {31, 0}},
        {"super with 0x20", 4001, 0x20, {0, 0}},
    };
    // The callers are made while the kernel user, who can seal every area,
    // is current.
    int n = 0;
    for (const Row& row : rows)
        ws().addUser({.name = "caller" + std::to_string(n++),
                      .password = "Pass-1",
                      .userClass = row.userClass,
                      .rights = row.rights});
    // Counting starts again at 0, so row i logs on as the caller made for it above.
    n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        const std::string name = "caller" + std::to_string(n++);
        ws().newProcess();
        const auto [logon, logonStatus] = ws().logOn(name, "Pass-1");
        ASSERT_EQ(logon, 1) << logonStatus.code;
        // Every row starts from the copy taken before the loop, not from what an earlier row
        // stored.
        tdKVXUSER record = publicOf(target);
        const std::string description = "changed by " + name;
        std::memcpy(record.description, description.data(), description.size());
        const auto [result, status] = set(record);
        EXPECT_EQ(result, row.code.first == 0 ? 1 : 0);
        EXPECT_EQ(codeOf(status), row.code);
        // The description carries the caller's name, so a change accepted earlier cannot pass for
        // this one. After caller3 has succeeded, the store says "changed by caller3", and caller4
        // must not have replaced it.
        EXPECT_EQ(storedUser(kernel(), "target").Description.Get() == description, row.code.first == 0);
    }
    ws().newProcess();
    tdKVXUSER record = publicOf(target);
    // With nobody logged on the answer is 19 and not 31: the question of who is calling comes
    // before the question of what he may do.
    EXPECT_EQ(codeOf(set(record).second), std::make_pair(19, 0));
}

TEST_F(UserSetTest, ARenameKeepsIdentifierKeysAndPasswordAndDropsTheOldName) {
    const CKVXUSER before = ws().addUser({.name = "oldname", .password = "Pass-1"});
    logOnAdmin();
    tdKVXUSER record = publicOf(before);
    setName(record, "newname");
    const auto [result, status] = set(record);
    ASSERT_EQ(result, 1) << status.code << "/" << status.reason;
    EXPECT_EQ(std::string(record.name), "NEWNAME");

    EXPECT_FALSE(hasUser("OLDNAME"));
    EXPECT_FALSE(hasMini("OLDNAME"));
    const CKVXUSER after = storedUser(kernel(), "newname");
    EXPECT_EQ(after.Id, before.Id);
    // The lookup by identifier has to lead to the new name as well, since the identifier did not
    // change with the rename.
    EXPECT_EQ(kernel().UserDb->NameById(publicOf(before).id.id), "NEWNAME");
    CKVXBuffer key;
    ASSERT_TRUE(kernel().UserDb->GetUserBlob("NEWNAME", key));
    const CKVXBuffer& expected = before.PublicKey.GetBytes();
    EXPECT_TRUE(key.GetLength() == expected.GetLength() &&
                std::memcmp(key.GetPointer(), expected.GetPointer(), key.GetLength()) == 0);
    // A rename is one event with the old name first and the new name second, not a delete followed
    // by an add.
    ASSERT_EQ(ws().audit().size(), 1u);
    EXPECT_EQ(ws().audit()[0].code, 20);
    EXPECT_EQ(ws().audit()[0].text1, "OLDNAME");
    EXPECT_EQ(ws().audit()[0].text2, "NEWNAME");

    // The boot-lock record came along: the user logs on under the new name
    // with the old password.
    ws().newProcess();
    EXPECT_EQ(ws().logOn("oldname", "Pass-1").first, 0);
    ws().forgetLogon();
    EXPECT_EQ(ws().logOn("newname", "Pass-1").first, 1);
}

TEST_F(UserSetTest, ARenameOntoAnotherUsersNameChangesNothing) {
    const CKVXUSER ann = ws().addUser({.name = "ann", .password = "Pass-1"});
    ws().addUser({.name = "bea", .password = "Pass-2"});
    logOnAdmin();
    const Bytes usersBefore = fileBytes(kernel().UserDb->FileName());
    const Bytes miniBefore = fileBytes(kernel().MiniDb->FileName());

    // The lower and upper case forms of one name must both collide, and boss is the name of the
    // caller himself.
    for (const char* taken : {"bea", "BEA", "boss"}) {
        SCOPED_TRACE(taken);
        tdKVXUSER record = publicOf(ann);
        setName(record, taken);
        // A second, harmless change in the same record. If the kernel stored it before it found
        // the name taken, the file comparison below would show it.
        std::memcpy(record.description, "renamed", 7);
        const auto [result, status] = set(record);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(codeOf(status), std::make_pair(22, 0));
    }
    EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), usersBefore);
    EXPECT_EQ(fileBytes(kernel().MiniDb->FileName()), miniBefore);
    EXPECT_TRUE(ws().audit().empty());
}

TEST_F(UserSetTest, DisablingASecondaryUserReachesTheBootLockAPrimaryUsersOnlyItsRecord) {
    const CKVXUSER sec = ws().addUser({.name = "sec", .password = "Pass-1"});
    const CKVXUSER prim = ws().addUser({.name = "prim", .password = "Pass-2", .userClass = 4002});
    ws().addUser({.name = "root", .password = "Pass-3", .userClass = 4001});
    logOnAdmin();

    tdKVXUSER record = publicOf(sec);
    record.disabled = 1;
    ASSERT_EQ(set(record).first, 1);
    EXPECT_EQ(storedMini("sec").Disabled.Get(), 1u);
    EXPECT_EQ(storedUser(kernel(), "sec").Disabled.Get(), 1u);
    ASSERT_EQ(ws().audit().size(), 1u);
    EXPECT_EQ(ws().audit()[0].code, 22);
    EXPECT_EQ(ws().audit()[0].text1, "SEC");
    EXPECT_EQ(ws().audit()[0].text2, "Disable");

    ws().audit().clear();
    record.disabled = 0;
    ASSERT_EQ(set(record).first, 1);
    EXPECT_EQ(storedMini("sec").Disabled.Get(), 0u);
    ASSERT_EQ(ws().audit().size(), 1u);
    EXPECT_EQ(ws().audit()[0].text2, "Enable");

    ws().audit().clear();
    // Taken anew, because disabling and enabling the secondary user has just rewritten his mini
    // record.
    const Bytes miniBefore = fileBytes(kernel().MiniDb->FileName());
    record = publicOf(prim);
    record.disabled = 1;
    ASSERT_EQ(set(record).first, 1);
    EXPECT_EQ(storedUser(kernel(), "prim").Disabled.Get(), 1u);
    // For a primary user the change stays in the user database: the mini file is the same byte for
    // byte, and no event is written.
    EXPECT_EQ(fileBytes(kernel().MiniDb->FileName()), miniBefore);
    EXPECT_TRUE(ws().audit().empty());

    // The disabled secondary user is refused at the logon.
    record = publicOf(sec);
    // record held the primary user by now, so it is built again from the copy of the secondary
    // user, who was enabled again above.
    record.disabled = 1;
    ASSERT_EQ(set(record).first, 1);
    ws().newProcess();
    EXPECT_EQ(ws().logOn("sec", "Pass-1").second.code, 9);
}

TEST_F(UserSetTest, RightsAndGuestLogonsAreAuditedAfterTheStore) {
    const CKVXUSER guest = ws().addUser({.name = "visitor", .password = "Pass-1", .userClass = 4004});
    const CKVXUSER sec = ws().addUser({.name = "sec", .password = "Pass-2"});
    // Rights are the super user's to give.
    ws().addUser({.name = "root", .password = kAdminPassword, .userClass = 4001, .rights = 0x20});
    ASSERT_EQ(ws().logOn("root", kAdminPassword).first, 1);
    ws().audit().clear();

    tdKVXUSER record = publicOf(guest);
    record.guestLogonsLeft = 2;
    record.rights = 0x01;
    ASSERT_EQ(set(record).first, 1);
    // Two changes in one call give two events, and the order of the codes is part of the check.
    EXPECT_EQ(codes(ws().audit()), (std::vector<int>{24, 57}));
    EXPECT_EQ(ws().audit()[1].text1, "VISITOR");
    EXPECT_EQ(storedUser(kernel(), "visitor").GuestLogons.Get(), 2);

    // Guest logons of a user who is no guest are stored without an event.
    ws().audit().clear();
    record = publicOf(sec);
    // The rights stay as they are in this record, so an event could come from the guest logons
    // alone.
    record.guestLogonsLeft = 1;
    ASSERT_EQ(set(record).first, 1);
    EXPECT_TRUE(ws().audit().empty());
}

TEST_F(UserSetTest, RefusedChangesLeaveTheDatabasesAsTheyWere) {
    const CKVXUSER sec = ws().addUser({.name = "sec", .password = "Pass-1"});
    logOnAdmin();
    const Bytes usersBefore = fileBytes(kernel().UserDb->FileName());

    struct Row {
        const char* what;
        // A plain function pointer, so the changes in the table cannot capture anything and work
        // on the record alone.
        void (*change)(tdKVXUSER&);
        std::pair<int, int> code;
    };
    const Row rows[] = {
        {"class made primary", [](tdKVXUSER& r) { r.userClass = 4002; }, {2, 45}},
        {"class made super", [](tdKVXUSER& r) { r.userClass = 4001; }, {2, 45}},
        {"unknown identifier", [](tdKVXUSER& r) { r.id.id[0] ^= 0xFF; }, {10, 0}},
        {"empty name", [](tdKVXUSER& r) { std::memset(r.name, 0, sizeof r.name); }, {2, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tdKVXUSER record = publicOf(sec);
        // The rights are set along with each row's own change. A primary user's change of rights
        // is refused with 31, yet the rows expect their own codes, so the faults in the record are
        // reported first.
        record.rights = 0x04;
        row.change(record);
        const auto [result, status] = set(record);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(codeOf(status), row.code);
    }
    // Compared once after the loop. One row that wrote anything would show here, though not which
    // one it was.
    EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), usersBefore);
    EXPECT_TRUE(ws().audit().empty());
}

TEST_F(UserSetTest, AStoreThatFailsWritesNoEvent) {
    const CKVXUSER sec = ws().addUser({.name = "sec", .password = "Pass-1"});
    logOnAdmin();
    const Bytes usersBefore = fileBytes(kernel().UserDb->FileName());
    tdKVXUSER record = publicOf(sec);
    record.disabled = 1;
    // Together with the disabling above, the change would give events for both if it went through.
    // A failed store must leave neither.
    setName(record, "renamed");
    // Lives outside the block, so that the failing allocations end before the checks, which read
    // files and need memory themselves.
    std::pair<int, tdKVXVALIDATE> outcome;
    {
        // The record is built in a buffer of a whole record's size; reading
        // needs none that large.
        FailingAllocations fail(8192);
        outcome = set(record);
    }
    EXPECT_EQ(outcome.first, 0);
    EXPECT_EQ(outcome.second.code, 5);
    EXPECT_TRUE(ws().audit().empty());
    EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), usersBefore);
    // The old name must still be found in both databases: a rename may not drop it before the new
    // record is stored.
    EXPECT_TRUE(hasUser("SEC"));
    EXPECT_TRUE(hasMini("SEC"));
}

TEST_F(UserSetTest, TheCurrentUserRenamedSignsAndIsTakenOverUnderTheNewName) {
    const CKVXUSER sec = ws().addUser({.name = "sec", .password = "Pass-1"});
    logOnAdmin();
    tdKVXUSER self{};
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserGetCurrent(&self, &status), 1);
    setName(self, "chief");
    ASSERT_EQ(set(self).first, 1);
    // The kernel's copy of the current user has to follow the store. Records are signed under that
    // name, and a signer who is no longer in the database could not be verified.
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "CHIEF");

    // A record signed after the rename verifies under the signer's new name.
    tdKVXUSER record = publicOf(sec);
    std::memcpy(record.description, "signed by chief", 15);
    ASSERT_EQ(set(record).first, 1);
    EXPECT_EQ(storedUser(kernel(), "sec").Description.Get(), "signed by chief");

    ws().newProcess();
    status = {};
    // No password is given: the new process takes over the earlier logon, which must therefore
    // have been carried over to the new name.
    EXPECT_EQ(StartupLogon(kernel(), &status), 1) << status.code << "/" << status.reason;
    EXPECT_EQ(kernel().CurrentUser.Name.Get(), "CHIEF");
}

}  // namespace
}  // namespace osv::kvx::testing
