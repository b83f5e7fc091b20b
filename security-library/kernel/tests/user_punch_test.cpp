// KVXUserPunchDosFat: every user of the mini database gets the workstation
// key and must change the password; a user who cannot be read stops it
// before anything changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

constexpr const char* kAdminPassword = "Admin-Pass1";

class UserPunchTest : public ::testing::Test {
  protected:
    // Each user but boss is there to be refused or to be changed. The rights 0xDF are all eight
    // bits but 0x20, so sec2, prim and root lack just that bit, in three different classes.
    // visitor has it (0xFF) but is of class 4004. The second workstation of a test needs this
    // called by hand.
    void SetUp() override {
        ws().addUser({.name = "boss", .password = kAdminPassword, .userClass = 4002, .rights = 0x20});
        ws().addUser({.name = "sec1", .password = "Pass-1"});
        ws().addUser({.name = "sec2", .password = "Pass-2", .rights = 0xDF});
        ws().addUser({.name = "prim", .password = "Pass-3", .userClass = 4002, .rights = 0xDF});
        ws().addUser({.name = "visitor", .password = "Pass-4", .userClass = 4004, .rights = 0xFF});
        ws().addUser({.name = "root", .password = "Pass-5", .userClass = 4001, .rights = 0xDF});
    }
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    // Reads with the signature check on. It uses EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value; a failed read is reported and the object still
    // comes back.
    CKVXUSER storedMini(std::string_view name) {
        CKVXUSER user;
        user.Name.Set(name);
        tdKVXVALIDATE status{};
        EXPECT_EQ(kernel().MiniDb->GetMini(user, &status, 1), 1) << status.code;
        return user;
    }
    // Flips a byte of the record's signature behind the database's back.
    void spoilSignature(CKVXDatabase& db, std::string_view name) {
        std::uint32_t offset = 0;
        ASSERT_TRUE(db.FindByName(name, offset));
        const Bytes file = fileBytes(db.FileName());
        const KVXDBRecordPrefix prefix = decodePrefix(file.data() + offset);
        // The last few bytes of the used part lie in the signature. The prefix and its sizes stay
        // as they were, so the record is still found and fails only when it is verified.
        const std::size_t at = offset + prefix.usedSize - 3;
        // XOR with a nonzero value is sure to change the byte, whatever it was.
        patchFile(db.FileName(), at, Bytes{static_cast<std::uint8_t>(file.at(at) ^ 0x5A)});
    }

    // Declared before the workstation, so it is created first and destroyed last; the workstation
    // lives inside this root.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(UserPunchTest, EveryBootLockUserGetsTheKeyAndMustChange) {
    ASSERT_EQ(ws().logOn("boss", kAdminPassword).first, 1);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserPunchDosFat(&status), 1) << status.code << "/" << status.reason;
    // A copy, because newProcess() below replaces the running kernel's state and the key is
    // compared once more after that.
    const CKVXSYMKEY key = kernel().WorkstationKey;
    ASSERT_FALSE(key.IsZero());
    for (const char* name : {"BOSS", "SEC1", "SEC2", "PRIM"}) {
        SCOPED_TRACE(name);
        const CKVXUSER mini = storedMini(name);
        EXPECT_EQ(mini.MustChange.Get(), 1u);
        // The length has to be asserted first, as memcmp reads 16 bytes. The area holds the key's
        // bytes as they are.
        ASSERT_EQ(mini.WorkstationKeyArea.GetLength(), 16);
        EXPECT_EQ(std::memcmp(mini.WorkstationKeyArea.GetPointer(), key.GetBytes(), 16), 0);
        // The flag has to be set in the user database as well as in the mini database.
        EXPECT_EQ(storedUser(kernel(), name).MustChange.Get(), 1u);
    }

    // A user logs on with the key as handed out and is asked for a new
    // password.
    ws().newProcess();
    const auto [result, logon] = ws().logOn("sec1", "Pass-1");
    // The call returns 0 with code 27, yet LoggedOn is 1: the user is in and holds the key, but
    // still owes a new password.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(logon.code, 27);
    EXPECT_EQ(kernel().LoggedOn, 1);
    EXPECT_EQ(std::memcmp(kernel().WorkstationKey.GetBytes(), key.GetBytes(), 16), 0);
}

TEST_F(UserPunchTest, OnlyAUserManagerMayRunIt) {
    struct Row {
        const char* who;
        const char* password;
        int code;
    };
    // boss has to stay last. His run succeeds and marks users for a password change, after which a
    // logon such as sec2's would return 0 and fail the assertion in the loop.
    const Row rows[] = {
        {nullptr, nullptr, 19}, {"visitor", "Pass-4", 31}, {"sec2", "Pass-2", 31},
        {"prim", "Pass-3", 31}, {"root", "Pass-5", 31},    {"boss", kAdminPassword, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who ? row.who : "nobody");
        ws().newProcess();
        if (row.who) {
            ASSERT_EQ(ws().logOn(row.who, row.password).first, 1);
        }
        // Each logon stores its user: compare from here on.
        const Bytes users = fileBytes(kernel().UserDb->FileName());
        const Bytes mini = fileBytes(kernel().MiniDb->FileName());
        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXUserPunchDosFat(&status), row.code == 0 ? 1 : 0);
        EXPECT_EQ(status.code, row.code);
        // Compared as a bool: the file must be equal after a refusal and different after the one
        // run that is allowed.
        EXPECT_EQ(fileBytes(kernel().UserDb->FileName()) == users, row.code != 0);
        EXPECT_EQ(fileBytes(kernel().MiniDb->FileName()) == mini, row.code != 0);
    }
}

TEST_F(UserPunchTest, OneUnreadableUserChangesNothing) {
    for (const bool inMini : {false, true}) {
        SCOPED_TRACE(inMini ? "mini record" : "user record");
        // Destroyed before the new one is made; a plain assignment would build the second
        // workstation while the first still exists.
        ws_.reset();
        ws_ = std::make_unique<LogonWorkstation>();
        // gtest has run SetUp for the first workstation alone, so the new one gets its users here.
        SetUp();
        ASSERT_EQ(ws().logOn("boss", kAdminPassword).first, 1);
        if (inMini)
            spoilSignature(*kernel().MiniDb, "SEC2");
        else
            spoilSignature(*kernel().UserDb, "SEC2");
        // Taken after the logon and the damage, which both write to the files; what differs later
        // can only come from the call under test.
        const Bytes users = fileBytes(kernel().UserDb->FileName());
        const Bytes mini = fileBytes(kernel().MiniDb->FileName());

        tdKVXVALIDATE status{};
        EXPECT_EQ(KVXUserPunchDosFat(&status), 0);
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(status.reason, 16);
        EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), users);
        EXPECT_EQ(fileBytes(kernel().MiniDb->FileName()), mini);
        // SEC1 reads well and was added before SEC2, so its unset flag shows that the users are
        // all read before the first one is written.
        EXPECT_EQ(storedMini("SEC1").MustChange.Get(), 0u);
    }
}

}  // namespace
}  // namespace osv::kvx::testing
