// The in-place rewrite of the mini database that hands every user the
// workstation key, and the rewrite of all five files at the logon of a super
// or primary user after records were converted.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/win/byte_order.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/plugins.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kernel/user_records.h"

namespace osv::kvx::testing {
namespace {

// The fixture pairs each user's full record in UserDb with the shorter one in MiniDb. Tests take
// byte copies of both before a rewrite and compare them afterwards, so an unwanted write shows up
// as a difference.
class MiniRewrite : public ::testing::Test {
  protected:
    void TearDown() override { registerRecordConverter({}); }
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }
    // Names are looked up in capitals, although the tests add users in lower case. A failed read
    // is recorded without ending the test, and whatever the buffer then holds is returned.
    Bytes userData(std::string_view name) {
        SecureBytes data;
        tdKVXVALIDATE status{};
        EXPECT_EQ(kernel().UserDb->GetUserRecord(name, nullptr, data, &status, 1), 1) << name;
        return Bytes(data.begin(), data.end());
    }
    Bytes miniData(std::string_view name) {
        SecureBytes data;
        tdKVXVALIDATE status{};
        EXPECT_EQ(kernel().MiniDb->getMiniRecord(name, data, &status, 1), 1) << name;
        return Bytes(data.begin(), data.end());
    }

    // Declaration order matters: the root is constructed before the workstation and destroyed
    // after it.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(MiniRewrite, EveryUserGetsTheWorkstationKeyAndMustChange) {
    for (const char* name : {"alice", "bob"}) ws().addUser({.name = name, .password = "Pass-1"});
    const Bytes alice = userData("ALICE");
    // Starting from a cleared key lets the later IsZero check show that the rewrite itself put a
    // key into the kernel.
    kernel().WorkstationKey.Clear();
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(kernel().MiniDb->FileName().c_str(), &before), 0);
    tdKVXVALIDATE status{};
    ASSERT_EQ(kernel().MiniDb->RewriteMiniFile(&status), 1) << status.code;
    ASSERT_EQ(::stat(kernel().MiniDb->FileName().c_str(), &after), 0);
    // The same inode means the existing file was written over, not replaced by a new one under its
    // name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 63000);
    ASSERT_FALSE(kernel().WorkstationKey.IsZero());
    for (const char* name : {"ALICE", "BOB"}) {
        SCOPED_TRACE(name);
        const CKVXUSER stored = storedUser(kernel(), name);
        EXPECT_EQ(stored.MustChange.Get(), 1u);
        // The flag is kept twice, in the full record and as a two-byte number in the mini record,
        // and both must be set.
        EXPECT_EQ(numberAt(miniData(name), kMiniRecordMustChangeAt, 2), 1u);
    }
    EXPECT_NE(userData("ALICE"), alice);
}

// One user whose full record cannot be read stops it: the users handled
// before get their records back, the mini file and the kernel's workstation
// key stay as they were.
TEST_F(MiniRewrite, OneUnreadableUserChangesNothing) {
    for (const char* name : {"alice", "bob", "carol"}) ws().addUser({.name = name, .password = "Pass-1"});
    // Only the full record is deleted here, through UserDb. Bob was added between Alice and Carol,
    // so the checks below cover a neighbour on each side of the failure.
    ASSERT_EQ(kernel().UserDb->DeleteByName("BOB"), 1);
    const Bytes alice = userData("ALICE");
    const Bytes carol = userData("CAROL");
    const Bytes mini = fileBytes(kernel().MiniDb->FileName());
    // This is a copy, not a reference, so it keeps the old key bytes for the memcmp after the
    // failed rewrite.
    const CKVXSYMKEY key = kernel().WorkstationKey;
    tdKVXVALIDATE status{};
    EXPECT_EQ(kernel().MiniDb->RewriteMiniFile(&status), 0);
    EXPECT_EQ(status.code, kUnknown);
    EXPECT_EQ(userData("ALICE"), alice);
    EXPECT_EQ(userData("CAROL"), carol);
    EXPECT_EQ(fileBytes(kernel().MiniDb->FileName()), mini);
    EXPECT_EQ(std::memcmp(kernel().WorkstationKey.GetBytes(), key.GetBytes(), 16), 0);
}

TEST_F(MiniRewrite, AFileOfAnotherVersionIsLeftAlone) {
    ws().addUser({.name = "alice", .password = "Pass-1"});
    patchFile(kernel().MiniDb->FileName(), 8, u16(8));
    const Bytes mini = fileBytes(kernel().MiniDb->FileName());
    const Bytes alice = userData("ALICE");
    tdKVXVALIDATE status{};
    // Leaving the file alone still returns 1, so a caller can't tell it from a rewrite by the
    // result. The byte comparisons below do that.
    EXPECT_EQ(kernel().MiniDb->RewriteMiniFile(&status), 1);
    EXPECT_EQ(fileBytes(kernel().MiniDb->FileName()), mini);
    EXPECT_EQ(userData("ALICE"), alice);
}

// After a conversion, the logon of a super or primary user writes every file
// signed by that user; other classes, or no conversion, write nothing.
TEST_F(MiniRewrite, ALogonAfterAConversionRewritesForSuperAndPrimaryUsers) {
    struct Row {
        const char* name;
        std::uint16_t userClass;
        bool converted;
        bool rewrites;
    };
    // The last two rows each miss one condition: "plain" has the class of "super" but no
    // conversion, and "second" has a conversion but class 4003.
    const Row rows[] = {
        {"super", 4001, true, true},
        {"primary", 4002, true, true},
        {"plain", 4001, false, false},
        {"second", 4003, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_THROW(ws().addUser(
            {.name = row.name, .password = "Pass-1", .userClass = row.userClass, .rights = 0xFF}));
        ASSERT_EQ(kernel().ConfigDb->PutText("hello", 1003), 1);
        ASSERT_NO_THROW(ws().newProcess());
        // The flag is set after newProcess, on the kernel that will handle the logon.
        kernel().RecordsConverted = row.converted ? 1 : 0;
        struct stat before {
        }, after{};
        ASSERT_EQ(::stat(kernel().ConfigDb->FileName().c_str(), &before), 0);
        const auto [result, status] = ws().logOn(row.name, "Pass-1");
        // A demand to change the password also counts as a logon here.
        ASSERT_TRUE(result == 1 || status.code == kPwChange) << status.code << " " << status.reason;
        ASSERT_EQ(::stat(kernel().ConfigDb->FileName().c_str(), &after), 0);
        // Unlike RewriteMiniFile, this rewrite puts a new file in place, so a changed inode is the
        // sign of it. The configuration file is the one checked.
        EXPECT_EQ(after.st_ino != before.st_ino, row.rewrites);
        // Only a rewrite clears the flag: "super" goes from 1 to 0, "second" keeps its 1, and
        // "plain" stays at 0.
        EXPECT_EQ(kernel().RecordsConverted, row.converted && !row.rewrites ? 1 : 0);
        ws().forgetLogon();
    }
}

}  // namespace
}  // namespace osv::kvx::testing
