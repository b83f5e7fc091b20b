// How the label length grows and stays, and what happens to entries: added
// twice, held through the group entry, dropped when their user is deleted
// or gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/win/byte_order.h"
#include "security-library/protection/tests/support/label_fixture.h"

namespace osv::kvx::testing {
namespace {

using namespace osv::kvx::label;

// Matches on id and type together, since one user can hold both a user entry and a group entry in
// the same label.
std::size_t countOf(const CKVXLABEL& label, std::string_view name, std::uint16_t type) {
    const CKVXUUID id(uuidOf(name));
    return std::count_if(label.AccessList.GetEntries().begin(), label.AccessList.GetEntries().end(),
                         [&](const auto& e) { return e->Id == id && e->EntryType == type; });
}

// Fills in just the name and id, which is all these tests need for an entry in DeletedList.
CKVXUSER deletedUser(std::string_view name) {
    CKVXUSER user;
    user.Name.Set(name);
    user.Id.Set(uuidOf(name));
    return user;
}

using LabelLengths = LabelTest;

TEST_F(LabelLengths, ALabelGrowsBy1024WhenItsPartsPassTheLength) {
    CKVXLABEL label;
    label.New(kernel());
    EXPECT_EQ(label.WriteToBuffer(kernel()).size(), 1024u);
    // 662 + 64 + 2 x 106 = 938; a third entry makes 1044.
    label.UserAddUuid(kernel(), uuidOf("BOB"));
    const Bytes image = label.WriteToBuffer(kernel());
    EXPECT_EQ(image.size(), 2048u);
    // The length stored at the start of the image has to follow the growth, or a reader would take
    // half a label.
    EXPECT_EQ(win::loadU32(image.data()), 2048u);
}

TEST_F(LabelLengths, ALongerLabelKeepsItsLengthAndLosesTheRemovedKey) {
    CKVXLABEL made;
    made.New(kernel());
    made.UserAddUuid(kernel(), uuidOf("BOB"));
    // The three entries need 1044 bytes, which would round up to 2048. Setting 3072 by hand shows
    // that a write keeps a larger length instead of shrinking it.
    made.LabelLength = 3072;
    const Bytes before = made.WriteToBuffer(kernel());
    ASSERT_EQ(before.size(), 3072u);

    CKVXLABEL read;
    read.ReadFromBuffer(kernel(), before.data(), before.size());
    read.AccessList.RemoveUser(uuidOf("BOB"));
    const Bytes after = read.WriteToBuffer(kernel());
    ASSERT_EQ(after.size(), 3072u);
    // BOB's entry was the last one: where it lay there are zeros now.
    const std::size_t partBEnd = label::kHeaderSize + 64 + 2 * 106;
    // Part B now ends at 662 + 64 + 212 = 938, and BOB's 106 bytes used to start right there.
    EXPECT_TRUE(std::all_of(after.begin() + partBEnd, after.end(), [](std::uint8_t b) { return b == 0; }));
    // Shows that the same range held data before the removal, so the zeros above mean something.
    EXPECT_FALSE(std::all_of(before.begin() + partBEnd, before.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(LabelLengths, ASmallKeysLabelIsReadAtItsOwnLengthAndGrowsWhenResigned) {
    UserToAdd toAdd;
    toAdd.name = "SMALL";
    toAdd.password = "Pass-small1";
    // A 360-bit modulus gives 45-byte blocks, so part A is 45 bytes and SMALL's own entry 42 + 45
    // = 87.
    toAdd.keyPair = generateKeyPair(360);
    const CKVXUSER small = ws().addUser(toAdd);
    kernel().CurrentUser = small;

    // 662 + 45 + (87 + 106 + 106) = 1006: one step of 1024.
    CKVXLABEL made;
    made.New(kernel());
    made.UserAddUuid(kernel(), uuidOf("ALICE"));
    Bytes file = made.WriteToBuffer(kernel());
    ASSERT_EQ(file.size(), 1024u);
    ASSERT_EQ(win::loadU16(file.data() + kPartALengthAt), 45);
    // The file is now 1524 bytes long; the reader has to take the label's length from the label,
    // not from the file size.
    file.resize(file.size() + 500, 0x77);

    become("ALICE", kAliceKeys);
    CKVXLABEL read;
    read.Read(kernel(), fileWith(file));
    EXPECT_EQ(read.LabelLength, 1024u);
    tdKVXLABELKEYS keys{};
    EXPECT_EQ(thrownBy([&] { read.GetKeys(kernel(), keys); }), std::make_pair(0, 0));

    // Signed with ALICE's 64-byte block the parts need 1025 bytes.
    read.Sign(kernel());
    read.ComputeLengths(kernel());
    EXPECT_EQ(read.LabelLength, 2048u);
}

using LabelEntries = LabelTest;

// Adding does not look for an existing entry, and removing takes out one match per call, starting
// from the front.
TEST_F(LabelEntries, AUserAddedTwiceHasTwoEntriesAndLosesOnlyTheFirst) {
    CKVXLABEL label;
    label.New(kernel());
    label.UserAddUuid(kernel(), uuidOf("BOB"));
    label.UserAddUuid(kernel(), uuidOf("BOB"));
    EXPECT_EQ(countOf(label, "BOB", kEntryUser), 2u);
    // Entries are held by pointer, so this address still identifies the second one after the first
    // has left the list.
    const CKVXACLENTRY* second = label.AccessList.GetEntries().back().get();

    label.AccessList.RemoveUser(uuidOf("BOB"));
    EXPECT_EQ(countOf(label, "BOB", kEntryUser), 1u);
    EXPECT_EQ(label.AccessList.GetEntries().back().get(), second);
    // The recovery entry is a group entry: never removed as a user.
    EXPECT_EQ(thrownBy([&] { label.AccessList.RemoveUser(uuidOf("SUPER")); }),
              std::make_pair(int(kNotFound), 0));
}

// New adds a user entry for the current user and a group entry for the super user. When they are
// the same person both are made, and Find has to give the user entry.
TEST_F(LabelEntries, TheSuperUsersLabelHoldsItTwiceAndFindsTheUserEntry) {
    become("SUPER", kSuperKeys);
    CKVXLABEL label;
    label.New(kernel());
    EXPECT_EQ(countOf(label, "SUPER", kEntryUser), 1u);
    EXPECT_EQ(countOf(label, "SUPER", kEntryGroup), 1u);
    EXPECT_EQ(label.AccessList.Find(uuidOf("SUPER")).EntryType, kEntryUser);
}

TEST_F(LabelEntries, WithoutASuperUserThePrimaryUserRecovers) {
    // A fresh workstation with only a primary user besides ALICE.
    ws_.reset();
    // The old workstation is reset first because assigning directly would construct the new one
    // while the old one still existed.
    ws_ = std::make_unique<LogonWorkstation>();
    addUser("PRIMARY", kSuperKeys, 4002);
    addUser("ALICE", kAliceKeys);
    become("ALICE", kAliceKeys);
    CKVXLABEL label;
    label.New(kernel());
    EXPECT_EQ(countOf(label, "PRIMARY", kEntryGroup), 1u);
}

// Marking BOB deleted leaves the label as it is; WriteToBuffer itself takes his entry out of the
// list, so the object and the stored count of 2 agree.
TEST_F(LabelEntries, ADeletedUsersEntryIsDroppedAtTheNextWrite) {
    CKVXLABEL label;
    label.New(kernel());
    label.UserAddUuid(kernel(), uuidOf("BOB"));
    kernel().DeletedList.Add(deletedUser("BOB"));

    const Bytes image = label.WriteToBuffer(kernel());
    EXPECT_EQ(countOf(label, "BOB", kEntryUser), 0u);
    EXPECT_EQ(win::loadU16(image.data() + kEntryCountAt), 2);
    CKVXLABEL read;
    EXPECT_EQ(thrownBy([&] { read.ReadFromBuffer(kernel(), image.data(), image.size()); }),
              std::make_pair(0, 0));
    EXPECT_EQ(read.AccessList.Size(), 2u);
}

TEST_F(LabelEntries, ANewKeyDropsDeletedAndVanishedUsersButNoOtherFailure) {
    // A rule being built lists BOB, who is then deleted, and a user the
    // database never knew.
    CKVXLABEL rule;
    rule.New(kernel());
    // A label of the building type accepts NOBODY, although no such user exists; the lookup that
    // matters comes when the key is made.
    rule.SetType(kernel(), kTypeBuilding);
    rule.UserAddUuid(kernel(), uuidOf("BOB"));
    rule.UserAddUuid(kernel(), uuidOf("NOBODY"));
    rule.UserAddUuid(kernel(), uuidOf("CAROL"));
    kernel().DeletedList.Add(deletedUser("BOB"));

    // Going from building to keyed makes a file key and wraps it for the listed users. The two who
    // cannot be found are dropped without failing the call.
    ASSERT_EQ(thrownBy([&] { rule.SetType(kernel(), kTypeKeyed); }), std::make_pair(0, 0));
    EXPECT_EQ(countOf(rule, "BOB", kEntryUser), 0u);
    EXPECT_EQ(countOf(rule, "NOBODY", kEntryUser), 0u);
    EXPECT_EQ(countOf(rule, "CAROL", kEntryUser), 1u);
    // CAROL opening the label proves that her entry was wrapped with the new key and not merely
    // kept.
    become("CAROL", kCarolKeys);
    tdKVXLABELKEYS keys{};
    EXPECT_EQ(thrownBy([&] { rule.GetKeys(kernel(), keys); }), std::make_pair(0, 0));

    // A user database that cannot be read fails the new key.
    become("ALICE", kAliceKeys);
    tdKVXVALIDATE status{};
    // With the database closed, a lookup fails for a reason other than a missing user. If that
    // counted as missing, ResetKey would strip valid users such as CAROL from the rule.
    kernel().UserDb->Close(&status);
    const auto [code, reason] = thrownBy([&] { rule.ResetKey(kernel()); });
    EXPECT_NE(code, 0);
    EXPECT_NE(code, kNotFound);
    EXPECT_EQ(countOf(rule, "CAROL", kEntryUser), 1u);
}

// Wrapping the file key for CAROL first requires opening it through the current user's entry. BOB
// has none, so the add fails with kNotFound, the list keeps its two entries and no plain key stays
// in FileKey.
TEST_F(LabelEntries, AddingToAKeyedLabelNeedsTheCurrentUsersEntry) {
    CKVXLABEL label;
    label.New(kernel());
    become("BOB", kBobKeys);
    EXPECT_EQ(thrownBy([&] { label.UserAddUuid(kernel(), uuidOf("CAROL")); }),
              std::make_pair(int(kNotFound), 0));
    EXPECT_EQ(label.AccessList.Size(), 2u);
    EXPECT_TRUE(label.FileKey.IsZero());
}

}  // namespace
}  // namespace osv::kvx::testing
