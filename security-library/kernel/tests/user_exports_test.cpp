// The exported functions that read users: KVXUserGet, KVXUserGetCurrent,
// KVXUserGetCount, KVXUserGetList, KVXUserLastLog and KVXUserIsPWValid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {
namespace {

// The length is bounded by the field, because a name that fills it has no terminator. A shorter
// one such as "BOSS" ends at its first zero byte.
std::string nameOf(const tdKVXUSER& user) {
    return std::string(user.name, strnlen(user.name, sizeof user.name));
}

// The copy has no bound of its own, so the name must be shorter than the field. The terminator
// comes from the zeroed record. Without a second argument the identifier is all zero.
tdKVXUSER recordNamed(std::string_view name, const tdKVXUUID& id = {}) {
    tdKVXUSER user{};
    std::memcpy(user.name, name.data(), name.size());
    user.id = id;
    return user;
}

// Goes through the public record, so the result has the same form as the identifiers the exports
// hand out and can be compared with them byte by byte.
tdKVXUUID uuidOf(const CKVXUSER& user) {
    tdKVXUSER record{};
    user.UserToPublic(record);
    return record.id;
}

bool sameUuid(const tdKVXUUID& a, const tdKVXUUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class UserExportsTest : public ::testing::Test {
  protected:
    LogonWorkstation& ws() { return *ws_; }
    CKVXKernel& kernel() { return ws_->kernel(); }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // temporary root is there before the workstation starts and is still there when it shuts down.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> ws_ = std::make_unique<LogonWorkstation>();
};

TEST_F(UserExportsTest, EveryReadingExportButLastLogNeedsALogonInThisProcess) {
    ws().addUser({.name = "alice", .password = "Pass-1"});
    // The user exists and only the logon is dropped, so code 19 below cannot be mistaken for code
    // 10, which an unknown name gives.
    ws().forgetLogon();

    tdKVXUSER user = recordNamed("ALICE");
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXUserGet(&user, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(19, 0));

    user = {};
    status = {};
    EXPECT_EQ(KVXUserGetCurrent(&user, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(19, 0));
    EXPECT_EQ(nameOf(user), "");

    std::uint16_t count = 77;
    status = {};
    EXPECT_EQ(KVXUserGetCount(&count, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(19, 0));
    EXPECT_EQ(count, 0);  // cleared before the check

    std::vector<char> names(100 * 4);
    status = {};
    EXPECT_EQ(KVXUserGetList(names.data(), 4, &status), 0);
    EXPECT_EQ(codeOf(status), std::make_pair(19, 0));
}

TEST_F(UserExportsTest, GetCurrentHandsOutTheLoggedOnUser) {
    // Class 4002 differs from the 4003 a new user object starts with, so a result filled from
    // defaults would not pass.
    const CKVXUSER stored =
        ws().addUser({.name = "boss", .password = "Pass-1", .userClass = 4002, .rights = 0x25});
    ASSERT_EQ(ws().logOn("boss", "Pass-1").first, 1);

    tdKVXUSER user{};
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserGetCurrent(&user, &status), 1);
    EXPECT_EQ(codeOf(status), std::make_pair(0, 0));
    EXPECT_EQ(nameOf(user), "BOSS");
    // The plus sign passes a copy. EXPECT_EQ takes its arguments by reference, and a reference
    // cannot bind to a field of a packed record; rights, for one, sits at offset 270, which is not
    // a multiple of 4.
    EXPECT_EQ(+user.userClass, 4002);
    EXPECT_EQ(+user.rights, 0x25u);
    EXPECT_TRUE(sameUuid(user.id, uuidOf(stored)));
}

TEST_F(UserExportsTest, GetFindsByNameFirstAndByIdentifierWhenTheNameIsEmpty) {
    const CKVXUSER carol = ws().addUser({.name = "carol", .password = "Pass-1", .rights = 0x02});
    const CKVXUSER dan = ws().addUser({.name = "dan", .password = "Pass-2"});
    ASSERT_EQ(ws().logOn("carol", "Pass-1").first, 1);

    struct Case {
        const char* what;
        tdKVXUSER request;
        int result;
        std::pair<int, int> code;
        const char* found;
    };
    // The second row holds two conflicting keys, Carol's name and Dan's identifier, and the name
    // wins. The third shows that lookup ignores case and that the answer is in upper case. In the
    // fourth, "nobody" comes back in lower case, so a failed lookup does not even fold the
    // caller's name.
    const Case cases[] = {
        {"empty name, known identifier", recordNamed("", uuidOf(dan)), 1, {0, 0}, "DAN"},
        {"name with another user's identifier", recordNamed("carol", uuidOf(dan)), 1, {0, 0}, "CAROL"},
        {"lower-case name", recordNamed("dan"), 1, {0, 0}, "DAN"},
        {"unknown name: the record stays as it was", recordNamed("nobody"), 0, {10, 0}, "nobody"},
        {"empty name, unknown identifier", recordNamed("", tdKVXUUID{{9, 9, 9}, {}}), 0, {10, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, because the same record is both request and answer and the table is
        // const.
        tdKVXUSER user = c.request;
        tdKVXVALIDATE status{};
        status.code = 55;  // cleared at entry
        EXPECT_EQ(KVXUserGet(&user, &status), c.result);
        EXPECT_EQ(codeOf(status), c.code);
        EXPECT_EQ(nameOf(user), c.found);
    }

    // The loop compares names only. This call checks that the rest of the record is filled in as
    // well when the lookup goes by identifier.
    tdKVXUSER user = recordNamed("", uuidOf(carol));
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserGet(&user, &status), 1);
    EXPECT_EQ(+user.rights, 0x02u);
    EXPECT_EQ(+user.userClass, 4003);
    EXPECT_TRUE(sameUuid(user.id, uuidOf(carol)));
}

TEST_F(UserExportsTest, GetReportsARecordWhoseSignatureDoesNotCheck) {
    ws().addUser({.name = "erin", .password = "Pass-1"});
    // The logon comes before the damage, since the record about to be changed is the one the logon
    // itself uses.
    ASSERT_EQ(ws().logOn("erin", "Pass-1").first, 1);
    std::uint32_t offset = 0;
    ASSERT_TRUE(kernel().UserDb->FindByName("ERIN", offset));
    // A byte of the description, inside the signed part, changed behind the
    // database's back.
    const std::string path = kernel().UserDb->FileName();
    const Bytes before = fileBytes(path);
    // The record's data starts 28 bytes after the offset found, and the description covers bytes
    // 100 to 199 of it, so byte 120 falls inside. XOR with 0x55 gives a different byte whatever
    // was there: 0x00 becomes 0x55, 0x55 becomes 0x00.
    patchFile(path, offset + 28 + 120, Bytes{static_cast<std::uint8_t>(before.at(offset + 28 + 120) ^ 0x55)});

    tdKVXUSER user = recordNamed("erin");
    tdKVXVALIDATE status{};
    EXPECT_EQ(KVXUserGet(&user, &status), 0);
    EXPECT_EQ(status.code, 16);
}

TEST_F(UserExportsTest, CountAndListFollowTheUserDatabase) {
    ws().addUser({.name = "fay", .password = "Pass-1"});
    ASSERT_EQ(ws().logOn("fay", "Pass-1").first, 1);
    // The database also holds users this test did not add, such as KVX_KERNEL, so the test
    // measures growth instead of expecting a fixed total.
    std::uint16_t before = 0;
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserGetCount(&before, &status), 1);
    ws().addUser({.name = "gus", .password = "Pass-2"});
    ws().addUser({.name = "hal", .password = "Pass-3"});

    std::uint16_t count = 0;
    ASSERT_EQ(KVXUserGetCount(&count, &status), 1);
    EXPECT_EQ(count, before + 2);

    // One 100-byte entry for each user counted. The 'x' fill exposes an entry written without its
    // terminator: the name would run on into the fill and match nothing below.
    std::vector<char> names(100 * count, 'x');
    ASSERT_EQ(KVXUserGetList(names.data(), count, &status), 1);
    std::vector<std::string> listed;
    // Entry i starts at byte 100 * i, so the third name is read from byte 200. The length is
    // capped at 100 so that it cannot run into the next entry.
    for (std::size_t i = 0; i < count; ++i)
        listed.emplace_back(names.data() + 100 * i, strnlen(names.data() + 100 * i, 100));
    // Only presence is checked; the order of the list is left open, and other users may appear in
    // it.
    for (const char* name : {"FAY", "GUS", "HAL", "KVX_KERNEL"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
}

TEST_F(UserExportsTest, LastLogNamesTheLastUserInUpperCaseWithoutALogon) {
    ws().addUser({.name = "Ivy", .password = "Pass-1"});
    ASSERT_EQ(ws().logOn("ivy", "Pass-1").first, 1);
    // The name has to come from something that outlasts the process, since the new one has no
    // logon of its own.
    ws().newProcess();

    char name[100];
    // Filled so that the last check can tell that the export clears all the bytes after "IVY",
    // from index 3 to 99. A caller must therefore always supply the full 100 bytes, even for a
    // short name.
    std::memset(name, 'x', sizeof name);
    tdKVXVALIDATE status{};
    ASSERT_EQ(KVXUserLastLog(name, &status), 1);
    EXPECT_EQ(std::string(name, strnlen(name, sizeof name)), "IVY");
    EXPECT_TRUE(std::all_of(name + 3, name + 100, [](char c) { return c == 0; }));
}

TEST_F(UserExportsTest, IsPasswordValidSaysYesAndTouchesNothing) {
    tdKVXVALIDATE status{};
    // A pattern other than zero, so that clearing the block at entry, as KVXUserGet does, would
    // show up as a change too.
    std::memset(&status, 0xA5, sizeof status);
    const tdKVXVALIDATE before = status;
    EXPECT_EQ(KVXUserIsPWValid("anything", &status), 1);
    EXPECT_EQ(KVXUserIsPWValid(nullptr, nullptr), 1);
    EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0);
}

}  // namespace
}  // namespace osv::kvx::testing
