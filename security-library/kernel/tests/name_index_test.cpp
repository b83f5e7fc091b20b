// The shared name index: published under a new name for every change, never
// changed in place, followed by every other holder at its next lookup, and
// rebuilt from the file when nobody holds the published one any more.
#include "platform/win/shared_memory.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

std::string published(CKVXKernel& k, SharedIndex which = SharedIndex::User) {
    return k.SharedBlockMapping->indexName(which);
}

TEST(NameIndex, EmptyDatabasePublishesSixteenBytes) {
    osv::testing::TempRoot root;
    TestWorkstation ws;
    EXPECT_EQ(published(ws.kernel()), "KVX00001.USR");
    EXPECT_EQ(published(ws.kernel(), SharedIndex::Mini), "KVX00001.MIN");
    auto mapping = win::SharedMemory::openExisting("KVX00001.USR");
    ASSERT_TRUE(mapping);
    ASSERT_EQ(mapping->size(), 16u);
    const Bytes head(reinterpret_cast<const std::uint8_t*>(mapping->data()),
                     reinterpret_cast<const std::uint8_t*>(mapping->data()) + 16);
    EXPECT_EQ(numberAt(head, 4, 4), 0u);
    EXPECT_EQ(numberAt(head, 8, 4), 16u);
    EXPECT_EQ(numberAt(head, 12, 4), 16u);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws.users().FindByName("ANYONE", offset), 0);
}

TEST(NameIndex, StampNamesAndWrap) {
    EXPECT_EQ(indexMappingName(0, "USR"), "KVX00000.USR");
    EXPECT_EQ(indexMappingName(42, "MIN"), "KVX00042.MIN");
    EXPECT_EQ(indexStamp("KVX99999.USR"), 99999u);
    EXPECT_EQ(indexStamp("KVX0x001.USR"), 0u);
    EXPECT_EQ(nextIndexStamp(99998), 99999u);
    EXPECT_EQ(nextIndexStamp(99999), 0u);
}

class Index : public KernelTest {};

TEST_F(Index, StampAfter99999IsZero) {
    // The shared block names index 99999, which nobody holds: the next
    // lookup builds the index again, under 00000.
    kernel().SharedBlockMapping->setIndexName(SharedIndex::User, "KVX99999.USR");
    EXPECT_EQ(ws().users().NextIndexName(), "KVX00000.USR");
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("KVX_KERNEL", offset), 1);
    EXPECT_EQ(published(kernel()), "KVX00000.USR");
    ws().addUser("bob", 1);
    EXPECT_EQ(published(kernel()), "KVX00001.USR");
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 1);
}

// A name still held by someone (an older index, after the stamps went round)
// is never written into: the new index takes the next free stamp.
TEST_F(Index, NameInUseMovesToTheNextStamp) {
    auto held = win::SharedMemory::openOrCreate("KVX00042.USR", 16);
    ASSERT_TRUE(held.created());
    kernel().SharedBlockMapping->setIndexName(SharedIndex::User, "KVX00041.USR");
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("KVX_KERNEL", offset), 1);
    EXPECT_EQ(published(kernel()), "KVX00043.USR");
    for (std::byte b : held.bytes()) EXPECT_EQ(b, std::byte{0});
}

TEST_F(Index, AnotherHolderSeesTheChangeAtItsNextLookup) {
    TestWorkstation other(false);
    std::uint32_t offset = 0;
    EXPECT_EQ(other.users().FindByName("ZED", offset), 0);
    ws().addUser("zed", 1);
    EXPECT_EQ(other.users().FindByName("ZED", offset), 1);
    CKVXBuffer key;
    ASSERT_EQ(other.users().GetUserBlob("ZED", key), 1);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + key.GetLength()), userKeys(1).publicDer);
    ASSERT_EQ(ws().users().DeleteByName("ZED"), 1);
    EXPECT_EQ(other.users().FindByName("ZED", offset), 0);
}

TEST_F(Index, PublishedIndexGoneIsRebuiltUnderTheNextNumber) {
    ws().addUser("bob", 1);
    auto other = std::make_unique<TestWorkstation>(false);  // opens: publishes the next index
    const std::string othersIndex = published(kernel());
    other.reset();  // its holder is gone, and with it the published index
    EXPECT_FALSE(win::SharedMemory::exists(othersIndex));
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 1);
    EXPECT_EQ(indexStamp(published(kernel())), nextIndexStamp(indexStamp(othersIndex)));
}

TEST_F(Index, ReplaceInPlaceThatRenamesRepublishes) {
    ws().addUser("bob", 1);
    std::uint32_t bob = 0;
    ASSERT_EQ(ws().users().FindByName("BOB", bob), 1);
    // Same size, another name and key: written over Bob's slot.
    ws().users().buildRecord(userRecordData("BOX", 4003, userKeys(2).publicDer));
    win::storeU32(ws().users().RecordBuffer() + 8, bob);
    ASSERT_EQ(ws().users().ReplaceRecord(ws().users().RecordBuffer()), 1);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 0);
    ASSERT_EQ(ws().users().FindByName("BOX", offset), 1);
    EXPECT_EQ(offset, bob);
    CKVXBuffer key;
    ASSERT_EQ(ws().users().GetUserBlob("BOX", key), 1);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + key.GetLength()), userKeys(2).publicDer);
}

TEST_F(Index, ReplaceThatKeepsNameIdAndKeyKeepsTheIndex) {
    ws().addUser("bob", 1, 4003, 10);
    const std::string before = published(kernel());
    ws().addUser("bob", 1, 4002, 5);  // smaller: in place, other class
    EXPECT_EQ(published(kernel()), before);
    ws().addUser("bob", 1, 4002, 500);  // larger: moves, so the offset changes
    EXPECT_NE(published(kernel()), before);
    std::uint32_t offset = 0;
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 1);
}

// Each entry takes exactly its key's room: a key far larger than the old
// 370-byte budget fits.
TEST_F(Index, LargeKeysAreIndexedWhole) {
    Bytes bigKey(4000);
    for (std::size_t i = 0; i < bigKey.size(); ++i) bigKey[i] = std::uint8_t(i * 7);
    ws().users().PutUserRecord(userRecordData("BIG", 4003, bigKey));
    ws().users().PutUserRecord(userRecordData("SMALL", 4003, userKeys(1).publicDer));
    CKVXBuffer key;
    ASSERT_EQ(ws().users().GetUserBlob("BIG", key), 1);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + key.GetLength()), bigKey);
    ASSERT_EQ(ws().users().GetUserBlob("SMALL", key), 1);
    EXPECT_EQ(Bytes(key.GetPointer(), key.GetPointer() + key.GetLength()), userKeys(1).publicDer);
    auto mapping = win::SharedMemory::openExisting(published(kernel()));
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->size(), 16 + (130 + userKeys(0).publicDer.size()) + (130 + 4000) +
                                   (130 + userKeys(1).publicDer.size()));
}

TEST_F(Index, LookupsInADatabaseWithoutIndex) {
    ASSERT_EQ(ws().config().PutText("x", 1001), 1);
    CKVXBuffer blob;
    std::string name;
    std::uint8_t id[20] = {};
    EXPECT_EQ(ws().config().GetIndexedBlob("KVX_KERNEL", blob), 0);
    EXPECT_EQ(ws().config().FindNameById(id, name), 0);
    EXPECT_EQ(ws().config().FindIdByName("KVX_KERNEL", id), 0);
    EXPECT_EQ(ws().config().CurrentIndexName(), "KVXCFG.001");
    EXPECT_EQ(ws().history().NextIndexName(), "KVXHST.001");
    EXPECT_EQ(ws().deleteList().CurrentIndexName(), "KVXDLLT.001");
}

TEST_F(Index, NamesAndIdentifiersThroughTheIndex) {
    ws().addUser("bob", 1);
    const auto id = idOf("BOB");
    EXPECT_EQ(ws().users().NameById(id.data()), "BOB");
    EXPECT_EQ(ws().users().IdByName("BOB"), id);
    const auto unknown = idOf("NOBODY");
    EXPECT_EQ(thrown([&] { ws().users().NameById(unknown.data()); }).first, kNotFound);
    EXPECT_EQ(thrown([&] { ws().users().IdByName("NOBODY"); }).first, kNotFound);
}

TEST_F(Index, MiniDatabaseHasItsOwnIndex) {
    ASSERT_EQ(ws().mini().putMiniRecord(miniRecordData("BOB", 40)), 1);
    std::uint32_t offset = 0;
    ASSERT_EQ(ws().mini().FindByName("BOB", offset), 1);
    EXPECT_GE(offset, 1918u);
    EXPECT_EQ(published(kernel(), SharedIndex::Mini).substr(8), ".MIN");
    EXPECT_EQ(ws().users().FindByName("BOB", offset), 0);
    std::uint16_t count = 0;
    tdKVXVALIDATE status{};
    ASSERT_EQ(ws().mini().CountLive(count, &status), 1);
    EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace osv::kvx::testing
