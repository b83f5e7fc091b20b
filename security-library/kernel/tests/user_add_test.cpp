// Adding and deleting users: KVXUserAdd, KVXUserDelete and
// KVXUserAddDeleteList, the first primary user's turn through the enterprise
// database, the delete list, and who may call each.
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/win/testing/temp_root.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/tests/fake_enterprise.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"
#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user_add.h"
#include "security-library/kernel/user_delete.h"
#include "security-library/kernel/user_management_events.h"
#include "security-library/kernel/user_records.h"

namespace osv::kvx::testing {
namespace {

// Goes through a CKVXUSER so that UserToPublic does the layout. The record is zeroed first, so
// whatever UserToPublic leaves alone is zero. No identifier is set here; publicOf copies one in
// where a test needs it.
tdKVXUSER publicRecord(std::string_view name, std::uint16_t userClass, std::uint32_t rights = 0) {
    CKVXUSER user;
    user.Name.Set(name);
    user.Description.Set("Added " + std::string(name));
    user.UserClass.Set(userClass);
    user.Rights.Set(rights);
    tdKVXUSER record;
    std::memset(&record, 0, sizeof record);
    user.UserToPublic(record);
    return record;
}

struct Call {
    int result;
    tdKVXVALIDATE status;
};

// The password is copied into a zeroed 546-byte buffer, so up to 545 characters keep a terminating
// zero. With out given, the record comes back as the call left it, after a failure too; that is
// how a test sees the identifier given to a new user.
Call addUser(std::string_view name, std::uint16_t userClass, std::string_view password = "Secret-1",
             tdKVXUSER* out = nullptr) {
    tdKVXUSER record = publicRecord(name, userClass);
    char buffer[546] = {};
    std::memcpy(buffer, password.data(), password.size());
    tdKVXVALIDATE status{};
    const int result = KVXUserAdd(&record, buffer, &status);
    if (out) *out = record;
    return {result, status};
}

// The record says class 4003 whatever class the user is stored with, and carries no identifier.
// Tests also delete users stored with 4002 and 4005 through it, so any difference in outcome comes
// from the stored user, found by name.
Call deleteUser(std::string_view name) {
    tdKVXUSER record = publicRecord(name, 4003);
    tdKVXVALIDATE status{};
    const int result = KVXUserDelete(&record, &status);
    return {result, status};
}

// The call gets a copy, so the identifier a test goes on comparing stays as it was.
Call addDeleteList(const tdKVXUUID& id) {
    tdKVXUUID copy = id;
    tdKVXVALIDATE status{};
    const int result = KVXUserAddDeleteList(&copy, &status);
    return {result, status};
}

// A fresh workstation for each test, with helpers to act as some user and to look into the
// databases. The library calls under test go through the process's kernel, which is this
// workstation's; the helpers check the outcome in the same kernel's databases.
class UserAddTest : public ::testing::Test {
  protected:
    UserAddTest() : lw_(std::make_unique<LogonWorkstation>()) {}

    // Fetched anew on each call, because newProcess replaces the kernel and a reference kept
    // across it would dangle.
    CKVXKernel& kernel() { return lw_->kernel(); }
    LogonWorkstation& lw() { return *lw_; }

    // The current user, logged on: a user object with keys, as a logon
    // leaves it.
    void actAs(std::string_view name, std::uint16_t userClass, std::uint32_t rights, int keys = 5) {
        // Stored for its public key, so that what the user signs can be
        // checked; as a secondary user, so that it counts as no super or
        // primary user.
        if (!stored(name)) lw().ws().addUser(name, keys, kSecondaryUserClass);
        // Class and rights go into the current-user object alone; the stored record is not
        // changed. The key pair must be the one the user was stored with, or its signatures fail
        // against the stored public key. The default pair 5 therefore suits users stored by this
        // helper, while a user stored with pair 6 needs 6 passed here.
        lw().ws().logOn(name, keys, userClass, rights);
    }
    // ADMIN acts with class 4001 but is stored as a secondary user, so a test can still add the
    // first super user while ADMIN is current.
    void actAsManager() { actAs("ADMIN", 4001, kRightManageUsers); }

    // Finds the name in the user database without reading the record, so it says nothing about the
    // signature; read() checks that as well.
    bool stored(std::string_view name) {
        std::uint32_t offset = 0;
        return kernel().UserDb->FindByName(name, offset) != 0;
    }
    bool inMini(std::string_view name) {
        std::uint32_t offset = 0;
        return kernel().MiniDb->FindByName(name, offset) != 0;
    }
    CKVXUSER read(std::string_view name) { return storedUser(kernel(), name); }
    // Asks the kernel's list in memory, not the delete-list database, whose records are counted
    // separately where a test needs them.
    bool listed(const CKVXUSER& user) { return kernel().DeletedList.IsDeleted(user.Id.Id()) != 0; }

    // Declared before lw_, so the temporary root is there before the workstation puts files into
    // it and is removed after the workstation has gone.
    osv::testing::TempRoot root_;
    std::unique_ptr<LogonWorkstation> lw_;
};

// ---- adding ----------------------------------------------------------------------

TEST_F(UserAddTest, NewUserIsStoredSealedAndMustChange) {
    actAsManager();
    tdKVXUSER out;
    const Call c = addUser("alice", 4003, "Secret-1", &out);
    ASSERT_EQ(c.result, 1) << c.status.code << "/" << c.status.reason;

    CKVXUSER user = read("ALICE");
    EXPECT_EQ(user.MustChange.Get(), 1);
    EXPECT_EQ(user.FullRecord, 1u);
    EXPECT_EQ(user.Origin.Get(), kLocalUserOrigin);
    EXPECT_EQ(user.KeySize.Get(), kernel().Config.KeySizeNew.Get());
    EXPECT_EQ(PublicKeyBits(user), kernel().Config.KeySizeNew.Get());
    EXPECT_TRUE(inMini("ALICE"));
    // The caller learns the identifier the library gave.
    EXPECT_EQ(std::memcmp(out.id.id, user.Id.Id(), 16), 0);

    // A new user must change the password: the first logon says so, and
    // the workstation key is there unsealed until then.
    CKVXUSER mini;
    // The name set here selects the mini record that GetMini reads.
    mini.Name.Set("ALICE");
    tdKVXVALIDATE status{};
    ASSERT_EQ(kernel().MiniDb->GetMini(mini, &status, 1), 1);
    // A sealed area would not equal the plain key, so the length of 16 together with the
    // comparison shows that the key is stored unsealed.
    ASSERT_EQ(mini.WorkstationKeyArea.GetLength(), 16);
    EXPECT_EQ(std::memcmp(mini.WorkstationKeyArea.GetPointer(), kernel().WorkstationKey.GetBytes(), 16), 0);
    lw().forgetLogon();
    const auto [result, logon] = lw().logOn("alice", "Secret-1");
    // The password is right, yet the logon returns 0: the pending change shows in the code, not in
    // a success result.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(logon.code, kPwChange);
    EXPECT_EQ(logon.reason, 2007);
}

TEST_F(UserAddTest, AddIsAuditedUnlessInternal) {
    actAsManager();
    // Dropped here so that the count below covers the two additions and nothing from the setup.
    lw().audit().clear();
    ASSERT_EQ(addUser("bob", 4003).result, 1);
    // This user differs from bob in both its name prefix and its class 4006, so the test does not
    // tell which of the two keeps it out of the audit.
    ASSERT_EQ(addUser("KVX_SPARE", 4006).result, 1);
    ASSERT_EQ(lw().audit().size(), 1u);
    EXPECT_EQ(lw().audit()[0].code, kEventAddUser);
    EXPECT_EQ(lw().audit()[0].text1, "BOB");
    EXPECT_EQ(lw().audit()[0].text2, read("BOB").UserClass.GetDisplayName());
}

TEST_F(UserAddTest, DuplicatesAndSecondSuperAndPrimaryUsers) {
    // Without the enterprise library the first primary user is made locally, so prim1 succeeds
    // with no answer prepared.
    FakeEnterprise enterprise(false);
    actAsManager();
    struct Row {
        const char* name;
        std::uint16_t userClass;
        int code;
    } rows[] = {
        {"carol", 4003, 0},           {"CAROL", 4003, kDuplicate}, {"Carol", 4005, kDuplicate},
        {"super1", 4001, 0},          {"super2", 4001, kDupSuper}, {"prim1", 4002, 0},
        {"prim2", 4002, kDupPrimary},
    };
    // The rows share one workstation and depend on their order. carol is stored by the first row,
    // so CAROL and Carol are duplicates whatever their case or class; super1 and prim1 then take
    // the single places that super2 and prim2 are refused.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Call c = addUser(row.name, row.userClass);
        EXPECT_EQ(c.result, row.code == 0 ? 1 : 0);
        EXPECT_EQ(c.status.code, row.code);
    }
    EXPECT_FALSE(stored("SUPER2"));
    EXPECT_FALSE(stored("PRIM2"));
}

// The first primary user and the enterprise database: each answer of the
// lookup against what is stored.
struct EnterpriseRow {
    // Names the test instance and is also compared in the test body, where "public_record" marks
    // the one row whose given identifier must be taken over. Renaming that row means changing the
    // comparison too.
    const char* name;
    // Set up the answer; returns the identifier the database gave, if any.
    std::function<std::optional<tdKVXUUID>(FakeEnterprise&, UserAddTest&)> answer;
    bool installed;
    int result;
    int code;
    int reason;
    bool storedLocal;  // created here, with an identifier of its own
    // Can be true although result is 0: importing the exported user stores it and still reports
    // kCreateFirstImported. At most one of the two stored flags is set in a row.
    bool storedImported;
};

// The helpers are public because the table's lambdas call them from outside the class. Those
// lambdas receive a UserAddTest and cast it down, which is valid because the test passes itself.
class EnterprisePrimary : public UserAddTest, public ::testing::WithParamInterface<EnterpriseRow> {
  public:
    // An exported slot of a user with keys named `name`, not stored here.
    Bytes exportedSlot(std::string_view name, bool withPrivateKey) {
        // Builds a real user with keys and then takes it out again, because the slot needs genuine
        // key areas. The user is stored for a moment, so this has to run before the addition under
        // test, and a current user must be there to sign.
        UserToAdd toAdd;
        toAdd.name = std::string(name);
        toAdd.password = "Other-1";
        toAdd.keys = 6;
        CKVXUSER user = lw().addUser(toAdd);
        // Frees the private key in this object alone, before the slot is built from it; the rest
        // of the user stays complete, so the missing key is the one difference between the two
        // exported rows.
        if (!withPrivateKey) user.PrivateKeyUnderOwnKey.Free();
        user.FullRecord = 1;
        Bytes slot(kRecordLimit);
        kernel().UserDb->BuildUserRecord(user, slot.data());
        // Removed straight from both databases. KVXUserDelete would put a local user's identifier
        // on the delete list as well, and the later import would then start from a different
        // state.
        kernel().UserDb->DeleteByName(user.Name.Get());
        kernel().MiniDb->DeleteByName(user.Name.Get());
        return slot;
    }
    // Returns the bytes of the public structure itself. Its class is 4003, yet the user made from
    // this answer must come out as a primary user, so the class asked for in the call counts.
    static Bytes publicOf(std::string_view name, const tdKVXUUID& id) {
        tdKVXUSER record = publicRecord(name, 4003);
        std::memcpy(&record.id, &id, sizeof id);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
        return Bytes(p, p + sizeof record);
    }
};

// A fixed pattern that is easy to recognise in a record; the tests compare its first 16 bytes.
const tdKVXUUID kConsoleGivenId = {
    {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0},
    {0, 0, 0, 0}};

// Prepares the enterprise answer, adds "boss" as primary user and compares call result, stored
// user and origin with the row. The manager becomes current before the answer is built, since
// exportedSlot stores a user that needs a signer.
TEST_P(EnterprisePrimary, AnswerDecidesHowThePrimaryUserIsMade) {
    const EnterpriseRow& row = GetParam();
    FakeEnterprise enterprise(row.installed);
    actAsManager();
    const std::optional<tdKVXUUID> given = row.answer(enterprise, *this);
    lw().audit().clear();

    const Call c = addUser("boss", 4002);
    EXPECT_EQ(c.result, row.result);
    EXPECT_EQ(c.status.code, row.code);
    EXPECT_EQ(c.status.reason, row.reason);
    // An assertion rather than an expectation, as the reads below need the stored user; rows that
    // store nothing end at the return.
    ASSERT_EQ(stored("BOSS"), row.storedLocal || row.storedImported);
    if (!stored("BOSS")) return;
    CKVXUSER boss = read("BOSS");
    EXPECT_EQ(boss.UserClass.Get(), kPrimaryUserClass);
    EXPECT_EQ(boss.Origin.Get(), row.storedImported ? kImportedUserOrigin : kLocalUserOrigin);
    EXPECT_EQ(boss.MustChange.Get(), 1);
    if (given) {
        // Rows that gave no identifier skip this. For "public_record" the stored identifier must
        // equal the given one; for the record of another user it must differ, which shows that the
        // answer was ignored.
        EXPECT_EQ(std::memcmp(boss.Id.Id(), given->id, 16) == 0, row.name == std::string("public_record"));
    }
}

// After the lambda, each row lists installed, result, code, reason, storedLocal and
// storedImported.
INSTANTIATE_TEST_SUITE_P(
    Answers, EnterprisePrimary,
    ::testing::Values(
        EnterpriseRow{"no_library", [](FakeEnterprise&, UserAddTest&) { return std::optional<tdKVXUUID>(); },
                      false, 1, 0, 0, true, false},
        EnterpriseRow{"unknown_user",
                      [](FakeEnterprise&, UserAddTest&) { return std::optional<tdKVXUUID>(); }, true, 1, 0, 0,
                      true, false},
        EnterpriseRow{"refused",
                      [](FakeEnterprise& e, UserAddTest&) {
                          // The answer code 65 must come back as the reason under kHvadb, and no
                          // user may be created.
                          e.answer("BOSS", 65);
                          return std::optional<tdKVXUUID>();
                      },
                      true, 0, kHvadb, 65, false, false},
        EnterpriseRow{"public_record",
                      [](FakeEnterprise& e, UserAddTest&) {
                          // Answer 71 with a public record for the right name: the user is still
                          // created here, with local origin, but under the identifier from that
                          // record.
                          e.answer("BOSS", 71, EnterprisePrimary::publicOf("BOSS", kConsoleGivenId));
                          return std::optional<tdKVXUUID>(kConsoleGivenId);
                      },
                      true, 1, 0, 0, true, false},
        EnterpriseRow{"public_record_of_another_user",
                      [](FakeEnterprise& e, UserAddTest&) {
                          // The same answer with a record named SOMEONE: the addition succeeds as
                          // if nothing had been found, with an identifier of its own.
                          e.answer("BOSS", 71, EnterprisePrimary::publicOf("SOMEONE", kConsoleGivenId));
                          return std::optional<tdKVXUUID>(kConsoleGivenId);
                      },
                      true, 1, 0, 0, true, false},
        EnterpriseRow{"exported_user",
                      [](FakeEnterprise& e, UserAddTest& t) {
                          // The complete exported user is stored with imported origin, but the
                          // call returns 0, so a caller has to look at the code to tell this from
                          // a plain failure.
                          e.answer("BOSS", 0, static_cast<EnterprisePrimary&>(t).exportedSlot("BOSS", true));
                          return std::optional<tdKVXUUID>();
                      },
                      true, 0, kCreateFirstImported, 0, false, true},
        EnterpriseRow{"exported_user_without_private_key",
                      [](FakeEnterprise& e, UserAddTest& t) {
                          // Without the private key the import is refused and there is no falling
                          // back to a local user.
                          e.answer("BOSS", 0, static_cast<EnterprisePrimary&>(t).exportedSlot("BOSS", false));
                          return std::optional<tdKVXUUID>();
                      },
                      true, 0, kNoPrivate, 0, false, false},
        EnterpriseRow{"exported_user_of_another_name",
                      [](FakeEnterprise& e, UserAddTest& t) {
                          // The slot holds DEPUTY while BOSS was asked for. The mismatch does not
                          // fail the call: BOSS is created locally.
                          e.answer("BOSS", 0,
                                   static_cast<EnterprisePrimary&>(t).exportedSlot("DEPUTY", true));
                          return std::optional<tdKVXUUID>();
                      },
                      true, 1, 0, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserAddTest, PublicRecordAnswerAsksForTheReport) {
    FakeEnterprise enterprise;
    actAsManager();
    enterprise.answer("BOSS", 71, EnterprisePrimary::publicOf("BOSS", kConsoleGivenId));
    // Set to 0 first, so the 1 checked afterwards comes from this addition.
    kernel().Config.FlagWord9.Set(0);
    ASSERT_EQ(addUser("boss", 4002).result, 1);
    EXPECT_EQ(kernel().Config.FlagWord9.Get(), 1);
    EXPECT_NE(enterprise.calls().find("read BOSS 1"), std::string::npos);
}

TEST_F(UserAddTest, NothingIsStoredWhenTheAddFails) {
    actAsManager();
    ASSERT_EQ(addUser("dave", 4003).result, 1);
    // The files are captured after dave is stored, so the comparison covers databases that already
    // hold an added user. Comparing whole files would also reveal a record that was written and
    // then removed if it left any trace.
    const Bytes user = fileBytes(kernel().UserDb->FileName());
    const Bytes mini = fileBytes(kernel().MiniDb->FileName());
    EXPECT_EQ(addUser("DAVE", 4003).status.code, kDuplicate);
    // A name the user-name check refuses.
    EXPECT_EQ(addUser("", 4003).status.code, kValidate);
    EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), user);
    EXPECT_EQ(fileBytes(kernel().MiniDb->FileName()), mini);
}

// ---- deleting ------------------------------------------------------------------

TEST_F(UserAddTest, DeletingLocalAndImportedUsers) {
    actAsManager();
    UserToAdd local{.name = "LOCAL", .password = "Pw-local1"};
    UserToAdd imported{.name = "IMPORTED", .password = "Pw-imp1", .origin = kImportedUserOrigin};
    // The returned objects are kept because listed() needs the identifiers after the records are
    // gone.
    const CKVXUSER l = lw().addUser(local);
    const CKVXUSER i = lw().addUser(imported);
    lw().audit().clear();

    ASSERT_EQ(deleteUser("local").result, 1);
    ASSERT_EQ(deleteUser("imported").result, 1);
    EXPECT_FALSE(stored("LOCAL"));
    EXPECT_FALSE(stored("IMPORTED"));
    EXPECT_FALSE(inMini("LOCAL"));
    EXPECT_TRUE(listed(l));
    // An imported user is deleted but not listed. The single live record in the delete-list
    // database confirms the same on disk, while both deletions are audited.
    EXPECT_FALSE(listed(i));
    std::uint16_t records = 0;
    kernel().DeleteListDb->CountLive(records, nullptr);
    EXPECT_EQ(records, 1);
    ASSERT_EQ(lw().audit().size(), 2u);
    EXPECT_EQ(lw().audit()[0].code, kEventDeleteUser);
    EXPECT_EQ(lw().audit()[0].text1, "LOCAL");
}

TEST_F(UserAddTest, DeleteListCallRecordsEveryFoundUser) {
    actAsManager();
    UserToAdd imported{.name = "IMPORTED", .password = "Pw-imp1", .origin = kImportedUserOrigin};
    const CKVXUSER i = lw().addUser(imported);
    // Unlike KVXUserDelete, this call works by identifier and lists an imported user too.
    const Call c = addDeleteList(i.Id.Get());
    EXPECT_EQ(c.result, 1);
    EXPECT_FALSE(stored("IMPORTED"));
    EXPECT_TRUE(listed(i));
}

TEST_F(UserAddTest, DeleteListCallForAnUnknownIdentifierListsItWithCode10) {
    actAsManager();
    const tdKVXUUID id = {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}, {0, 0, 0, 0}};
    const Call c = addDeleteList(id);
    EXPECT_EQ(c.result, 1);
    // The result is 1 although the code is kNotFound, so for this call a code other than 0 does
    // not mean failure.
    EXPECT_EQ(c.status.code, kNotFound);
    EXPECT_TRUE(kernel().DeletedList.IsDeleted(id));
}

TEST_F(UserAddTest, DeleteListCallKeepsTheCurrentUserAndThePrimaryUser) {
    // Two primary users are needed here, which KVXUserAdd would refuse with kDupPrimary; the
    // workstation's own addUser stores them directly.
    const CKVXUSER primary = lw().addUser(
        {.name = "PRIM", .password = "Pw-prim1", .userClass = 4002, .rights = kRightManageUsers});
    const CKVXUSER me = lw().addUser(
        {.name = "ME", .password = "Pw-me1", .userClass = 4002, .keys = 5, .rights = kRightManageUsers});
    actAs("ME", 4002, kRightManageUsers);
    // actAs gave the current user the identifier idOf makes from the name. The one stored with ME
    // is put in its place, so that the call can recognise the current user by identifier.
    kernel().CurrentUser.Id.Set(me.Id.Get());

    // The current user: listed, not deleted.
    Call c = addDeleteList(me.Id.Get());
    EXPECT_EQ(c.result, 1);
    EXPECT_TRUE(stored("ME"));
    EXPECT_TRUE(listed(me));

    // A primary user, deleted only by a super user.
    c = addDeleteList(primary.Id.Get());
    // The caller has the right to manage users and is refused all the same, because the target is
    // a primary user. The refusal must leave the list untouched too.
    EXPECT_EQ(c.status.code, kNoRights);
    EXPECT_TRUE(stored("PRIM"));
    EXPECT_FALSE(listed(primary));
    actAs("ADMIN", 4001, kRightManageUsers);
    EXPECT_EQ(addDeleteList(primary.Id.Get()).result, 1);
    EXPECT_FALSE(stored("PRIM"));
    EXPECT_TRUE(listed(primary));
}

// Deleting a secondary user leaves its slot as a hole; deleting the primary
// user compacts the files, so the holes go with it.
TEST_F(UserAddTest, DeletingThePrimaryUserLeavesEveryOtherUserAndCompactsTheFiles) {
    actAsManager();
    lw().addUser({.name = "PRIM", .password = "Pw-prim1", .userClass = 4002});
    lw().addUser({.name = "OTHER", .password = "Pw-other1"});
    lw().addUser({.name = "GONE", .password = "Pw-gone1"});
    // Asks the file system on each call, so the same lambda gives the size before and after a
    // deletion.
    const auto userFileSize = [&] { return std::filesystem::file_size(kernel().UserDb->FileName()); };
    const auto before = userFileSize();
    ASSERT_EQ(deleteUser("gone").result, 1);
    // The size is unchanged because the slot of GONE stays in the file; it disappears with the
    // compaction that deleting PRIM brings about.
    EXPECT_EQ(userFileSize(), before);

    ASSERT_EQ(deleteUser("prim").result, 1);
    EXPECT_LT(userFileSize(), before);
    EXPECT_FALSE(stored("PRIM"));
    EXPECT_FALSE(stored("GONE"));
    EXPECT_TRUE(stored("OTHER"));
    EXPECT_TRUE(inMini("OTHER"));
}

// What the primary user signed outlives him: the current user takes it over
// before the files are compacted, so every record still reads with its
// signature checked, here and in a new process.
TEST_F(UserAddTest, WhatTheDeletedPrimaryUserSignedStillVerifies) {
    lw().addUser(
        {.name = "PRIM", .password = "Pw-prim1", .userClass = 4002, .keys = 6, .rights = kRightManageUsers});
    actAs("PRIM", 4002, kRightManageUsers, 6);
    // CHILD is signed with PRIM's key. The record of ADMIN is as well, since actAsManager stores
    // it for the first time while PRIM is still current.
    ASSERT_EQ(addUser("child", 4003).result, 1);
    actAsManager();
    const Call c = deleteUser("prim");
    ASSERT_EQ(c.result, 1) << c.status.code;
    EXPECT_FALSE(stored("PRIM"));
    EXPECT_EQ(read("CHILD").Name.Get(), "CHILD");
    // Repeats the read with a new kernel, so the result cannot rest on anything the old one held
    // in memory.
    lw().newProcess();
    EXPECT_EQ(read("CHILD").Name.Get(), "CHILD");
}

// A name that names nobody deletes nobody: the call succeeds, the files stay
// as they were and no deletion is logged.
TEST_F(UserAddTest, DeletingAnUnknownNameLogsNothing) {
    actAsManager();
    lw().addUser({.name = "KEPT", .password = "Pw-kept1"});
    lw().audit().clear();
    // Taken after KEPT is stored and compared byte for byte below, so even a rewrite that changed
    // nothing but a signature or a free slot would show.
    const Bytes users = fileBytes(kernel().UserDb->FileName());
    const Bytes deleteList = fileBytes(kernel().DeleteListDb->FileName());
    const Call c = deleteUser("nobody");
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.status.code, 0);
    EXPECT_TRUE(lw().audit().empty());
    EXPECT_EQ(fileBytes(kernel().UserDb->FileName()), users);
    EXPECT_EQ(fileBytes(kernel().DeleteListDb->FileName()), deleteList);
    EXPECT_TRUE(stored("KEPT"));
}

// ---- rights -------------------------------------------------------------------------

struct RightsRow {
    const char* name;
    std::uint16_t userClass;
    std::uint32_t rights;
    // When false, the class and rights of the row are not used: the test forgets the logon instead
    // of acting as CALLER.
    bool loggedOn;
    int code;  // of every guarded call
};

class ExportRights : public UserAddTest, public ::testing::WithParamInterface<RightsRow> {};

// Runs the three calls for one kind of caller and expects the same code from each. The users to
// delete are added before the caller becomes current, so the setup does not depend on the caller's
// rights.
TEST_P(ExportRights, OnlyUserManagersAddAndDelete) {
    const RightsRow& row = GetParam();
    FakeEnterprise enterprise;
    const CKVXUSER victim = lw().addUser({.name = "VICTIM", .password = "Pw-vic1"});
    const CKVXUSER listedOne = lw().addUser({.name = "LISTED", .password = "Pw-lis1"});
    if (row.loggedOn)
        actAs("CALLER", row.userClass, row.rights);
    else
        lw().forgetLogon();

    const int expected = row.code == 0 ? 1 : 0;
    Call c = addUser("newcomer", 4003);
    EXPECT_EQ(c.result, expected);
    EXPECT_EQ(c.status.code, row.code);
    c = deleteUser("victim");
    EXPECT_EQ(c.result, expected);
    EXPECT_EQ(c.status.code, row.code);
    // A refused call must leave its target in place, so the user is still stored exactly when a
    // code is expected.
    EXPECT_EQ(stored("VICTIM"), row.code != 0);
    c = addDeleteList(listedOne.Id.Get());
    EXPECT_EQ(c.result, expected);
    EXPECT_EQ(c.status.code, row.code);
    EXPECT_EQ(stored("LISTED"), row.code != 0);
}

// 0xDF is 0xFF without 0x20, so the two primary rows show that this one bit decides for them.
// Guest and secondary have it set within 0xFF and are still refused, so the class counts as well.
INSTANTIATE_TEST_SUITE_P(Callers, ExportRights,
                         ::testing::Values(RightsRow{"nobody", 4003, 0, false, kNoIandA},
                                           RightsRow{"guest", 4004, 0xFF, true, kNoRights},
                                           RightsRow{"secondary", 4003, 0xFF, true, kNoRights},
                                           RightsRow{"primary_without_0x20", 4002, 0xDF, true, kNoRights},
                                           RightsRow{"primary_with_0x20", 4002, 0x20, true, 0},
                                           RightsRow{"super", 4001, 0x20, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserAddTest, AnyLoggedOnUserDeletesKeyListUsers) {
    lw().addUser({.name = "KEYHOLDER", .password = "Pw-key1", .userClass = 4005, .keys = 7});
    lw().addUser({.name = "NEIGHBOUR", .password = "Pw-nb1"});
    actAs("CLERK", 4003, 0);
    EXPECT_EQ(deleteUser("neighbour").status.code, kNoRights);
    // Both deletions pass a record with class 4003, so the stored class 4005 is what lets this one
    // through. The refusal of NEIGHBOUR just before shows that CLERK has no general right to
    // delete.
    const Call c = deleteUser("keyholder");
    EXPECT_EQ(c.result, 1) << c.status.code;
    EXPECT_FALSE(stored("KEYHOLDER"));
}

TEST_F(UserAddTest, UsersTheConsoleDeletedAreDeletedWithoutTheRight) {
    FakeEnterprise enterprise;
    const CKVXUSER gone = lw().addUser({.name = "GONE", .password = "Pw-gone1"});
    const CKVXUSER kept = lw().addUser({.name = "KEPT", .password = "Pw-kept1"});
    const CKVXUSER alsoGone = lw().addUser({.name = "ALSOGONE", .password = "Pw-also1"});
    // GONE and ALSOGONE are on the enterprise's deleted list and KEPT is not. Two are listed so
    // that each of the two calls has its own user to delete.
    enterprise.listDeleted(gone.Id.Id());
    enterprise.listDeleted(alsoGone.Id.Id());
    actAs("CLERK", 4003, 0);

    EXPECT_EQ(deleteUser("gone").result, 1);
    EXPECT_EQ(addDeleteList(alsoGone.Id.Get()).result, 1);
    // The same caller and the same two calls, now for a user the enterprise has not listed: both
    // are refused, and the refused list call must not add the identifier either.
    EXPECT_EQ(deleteUser("kept").status.code, kNoRights);
    EXPECT_EQ(addDeleteList(kept.Id.Get()).status.code, kNoRights);
    EXPECT_FALSE(stored("GONE"));
    EXPECT_FALSE(stored("ALSOGONE"));
    EXPECT_TRUE(stored("KEPT"));
    EXPECT_FALSE(listed(kept));
}

}  // namespace
}  // namespace osv::kvx::testing
