// Byte layouts: each record's fields at their offsets, as encoded and as the
// databases actually write them to disk and to shared memory.
#include <cstring>
#include <random>

#include "platform/win/shared_memory.h"
#include "security-library/kernel/database_classes.h"
#include "security-library/kernel/tests/kernel_test_fixture.h"

namespace osv::kvx::testing {
namespace {

template <class R, std::size_t N>
Bytes encoded(const std::array<layout::Field<R>, N>& fields, const R& record) {
    // Filled with 0xEE first, so a byte that no field writes stands out in place of passing as
    // zero.
    Bytes out(layout::contiguousSize(fields), 0xEE);
    layout::encode(fields, record, out.data());
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> text(std::string_view s) {
    // Zero-filled, so short text ends in zeros. The copy does not check the length: the text must
    // not be longer than N.
    std::array<std::uint8_t, N> a{};
    std::copy(s.begin(), s.end(), a.begin());
    return a;
}

TEST(Layout, HeaderFields) {
    // A fixed block of 1892 bytes after the 26-byte header puts the first slot at 1918, the number
    // expected at offsets 0 and 18.
    KVXDBHeader h = newHeader(1892);
    // Four different bytes, so a wrong byte order or a shifted field changes the number read back.
    h.slotCount = 0x01020304;
    expectRows(encoded(kHeaderLayout, h), {{0, 4, 1918},
                                           {4, 2, 3000},
                                           {6, 2, 1},
                                           {8, 2, 7},
                                           {10, 4, 0x01020304},
                                           {14, 4, 0},
                                           {18, 4, 1918},
                                           {22, 4, 26}});
}

TEST(Layout, RecordPrefixFields) {
    // The values follow the order of the struct's members, and the wide ones differ in every byte,
    // so swapped fields show. The last field ends the prefix at 28 bytes.
    KVXDBRecordPrefix p{0x11223344, 0x55667788, 0x0A0B0C0D, 3003, 1, 7, 16, 0x99AABBCC, 1};
    expectRows(encoded(kPrefixLayout, p), {{0, 4, 0x11223344},
                                           {4, 4, 0x55667788},
                                           {8, 4, 0x0A0B0C0D},
                                           {12, 2, 3003},
                                           {14, 2, 1},
                                           {16, 2, 7},
                                           {18, 4, 16},
                                           {22, 4, 0x99AABBCC},
                                           {26, 2, 1}});
}

TEST(Layout, SignatureBlockFields) {
    KVXDBSignatureBlock b;
    b.signerName = text<100>("ALICE");
    // The first and last of the 20 id bytes are marked, to fix both ends of the field between the
    // 100-byte name and the description.
    b.signerId[0] = 0x42;
    b.signerId[19] = 0x43;
    b.signerDescription = text<100>("Z");
    b.signatureLength = 0x0140;
    expectRows(encoded(kSignatureBlockLayout, b), {{0, 1, 'A'},
                                                   {4, 1, 'E'},
                                                   {5, 1, 0},
                                                   {100, 1, 0x42},
                                                   {119, 1, 0x43},
                                                   {120, 1, 'Z'},
                                                   {220, 2, 0x0140}});
}

TEST(Layout, IndexHeadAndEntryFields) {
    expectRows(encoded(kIndexHeadLayout, KVXIndexHead{1, 2, 16, 0x300}),
               {{0, 4, 1}, {4, 4, 2}, {8, 4, 16}, {12, 4, 0x300}});
    KVXIndexEntryHead e;
    // The fixed part is 4 + 4 + 100 + 20 + 2 = 130 bytes. The entry size covers the blob too, so a
    // 94-byte key makes 224.
    e.entrySize = 130 + 94;
    e.recordOffset = 0x1234;
    e.userName = text<100>("BOB");
    e.userId[0] = 7;
    e.blobLength = 94;
    expectRows(
        encoded(kIndexEntryLayout, e),
        {{0, 4, 224}, {4, 4, 0x1234}, {8, 1, 'B'}, {10, 1, 'B'}, {11, 1, 0}, {108, 1, 7}, {128, 2, 94}});
}

TEST(Layout, SharedBlockAndMiniFixedBlockFields) {
    KVXSharedBlock s;
    s.userName = text<100>("CAROL");
    s.passwordDigest[0] = 0xD1;
    s.passwordDigest[15] = 0xD2;
    // Twelve characters and a closing zero fill the 13 bytes: the first name runs from 116 to its
    // zero at 128, and the second starts right after it at 129.
    s.userIndexName = text<13>("KVX00007.USR");
    s.miniIndexName = text<13>("KVX00009.MIN");
    expectRows(encoded(kSharedBlockLayout, s), {{0, 1, 'C'},
                                                {100, 1, 0xD1},
                                                {115, 1, 0xD2},
                                                {116, 1, 'K'},
                                                {123, 1, '7'},
                                                {128, 1, 0},
                                                {129, 1, 'K'},
                                                {136, 1, '9'},
                                                {141, 1, 0}});

    // Seven texts of 256 bytes each put the user name at 1792. Its 100 bytes end the block at
    // 1892, the fixed block size listed for the mini database below.
    KVXMiniFixedBlock m;
    m.title = text<256>("T");
    m.text1001 = text<256>("1");
    m.text1006 = text<256>("6");
    m.lastUser = text<100>("DAVE");
    expectRows(encoded(kMiniFixedBlockLayout, m),
               {{0, 1, 'T'}, {256, 1, '1'}, {1536, 1, '6'}, {1792, 1, 'D'}, {1891, 1, 0}});
}

// decode then encode gives back any bytes at all: every byte of each layout
// belongs to exactly one field, read and written at the same place.
template <class R, std::size_t N>
void expectRoundTrip(const std::array<layout::Field<R>, N>& fields) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Bytes bytes(layout::contiguousSize(fields));
    for (auto& b : bytes) b = std::uint8_t(rng());
    const R record = layout::decode(fields, bytes.data());
    // A byte outside the fields would come back as 0xEE. A field read and written at the same
    // wrong place would still pass, which is why the tests above fix the offsets.
    EXPECT_EQ(encoded(fields, record), bytes);
}

TEST(Layout, EveryTableRoundTrips) {
    expectRoundTrip(kHeaderLayout);
    expectRoundTrip(kPrefixLayout);
    expectRoundTrip(kSignatureBlockLayout);
    expectRoundTrip(kIndexHeadLayout);
    expectRoundTrip(kIndexEntryLayout);
    expectRoundTrip(kSharedBlockLayout);
    expectRoundTrip(kMiniFixedBlockLayout);
}

TEST(Layout, TheFiveDatabaseClasses) {
    struct Expected {
        // A reference, so the rows look at the library's own tables and not at copies.
        const DatabaseClass& cls;
        const char* name;
        const char* file;
        DatabaseFolder folder;
        std::uint16_t type;
        std::uint32_t fixed;
        bool index;
        const char* indexName;
    };
    // The two classes with an index hold just an extension, as in "KVX00007.USR", while the others
    // hold a full name. Only the mini database has a fixed block.
    const Expected rows[] = {
        {kUserDatabase, "CKVXDBUser", "HVUSER.OSV", DatabaseFolder::Product, 3001, 0, true, "USR"},
        {kMiniDatabase, "CKVXDBMini", "HVMINI.OSV", DatabaseFolder::Root, 3002, 1892, true, "MIN"},
        {kConfigDatabase, "CKVXDBConfig", "HVCFG.OSV", DatabaseFolder::Product, 3003, 0, false, "KVXCFG.001"},
        {kHistoryDatabase, "CKVXDBHistory", "HVHIST.OSV", DatabaseFolder::Product, 3004, 0, false,
         "KVXHST.001"},
        {kDeleteListDatabase, "CKVXDBDeleteList", "HVDELLST.OSV", DatabaseFolder::Product, 3005, 0, false,
         "KVXDLLT.001"},
    };
    for (const Expected& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(r.cls.className, r.name);
        EXPECT_STREQ(r.cls.fileName, r.file);
        EXPECT_EQ(r.cls.folder, r.folder);
        EXPECT_EQ(r.cls.typeCode, r.type);
        EXPECT_EQ(r.cls.fixedBlockSize, r.fixed);
        EXPECT_EQ(r.cls.usesIndex, r.index);
        EXPECT_STREQ(r.cls.indexName, r.indexName);
    }
}

// Adds nothing to the base fixture, which supplies the databases and the signer that these tests
// write with.
class WrittenLayout : public KernelTest {};

// A configuration record as it lies in the file: header, prefix, data and a
// signature block naming the signer.
TEST_F(WrittenLayout, RecordOnDisk) {
    ASSERT_EQ(ws().config().PutText("hello", 1001), 1);
    const Bytes file = fileBytes(ws().config().FileName());
    // Header, prefix, data and the fixed part of the signature block. The signature comes on top,
    // but its length is not known until the block is read.
    ASSERT_GE(file.size(), 26u + 28 + 321 + 222);
    // The slot's second number. The rows below expect the first to equal it, as this record fills
    // its slot completely.
    const std::uint64_t used = numberAt(file, 26 + 4, 4);
    // With no fixed block the first slot follows the header directly, so the numbers that were
    // 1918 in the header test are 26 here.
    expectRows(file, {{0, 4, 26},
                      {4, 2, 3000},
                      {6, 2, 1},
                      {8, 2, 7},
                      {10, 4, 1},
                      {18, 4, 26},
                      {22, 4, 26},
                      // the slot at 26
                      {26 + 0, 4, used},
                      {26 + 12, 2, 3003},
                      {26 + 14, 2, 1},
                      {26 + 16, 2, 7},
                      {26 + 18, 4, 16},
                      {26 + 22, 4, 16 + 321},
                      {26 + 26, 2, 1},
                      // the text at data offset 58, the number at 319
                      {26 + 28 + 58, 1, 'h'},
                      {26 + 28 + 319, 2, 1001}});
    // Offsets inside a record count from 12 bytes into the slot. The data starts at 16 from there
    // and the signature block at 16 + 321 = 337, which is 375 in the file.
    const std::size_t block = 26 + 12 + 16 + 321;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[block])), "KVX_KERNEL");
    const auto id = idOf("KVX_KERNEL");
    EXPECT_TRUE(std::equal(id.begin(), id.end(), file.begin() + block + 100));
    const std::uint64_t s = numberAt(file, block + 220, 2);
    EXPECT_EQ(s, 64u);  // one 512-bit RSA block
    // The total is 12 + 16 + 321 + 222 + 64 = 635 bytes, so the file ends at 661 with nothing
    // after the slot.
    EXPECT_EQ(used, 12 + 16 + 321 + 222 + s);
    EXPECT_EQ(file.size(), 26 + used);
}

// The index as another process maps it: head and one entry per user, the
// user's public key as the blob.
TEST_F(WrittenLayout, PublishedIndex) {
    ws().addUser("bob", 1);
    const std::string name = kernel().SharedBlockMapping->indexName(SharedIndex::User);
    // Opened by name, as another process would, and not through the kernel's own mapping.
    auto mapping = win::SharedMemory::openExisting(name);
    ASSERT_TRUE(mapping);
    const Bytes index(reinterpret_cast<const std::uint8_t*>(mapping->data()),
                      reinterpret_cast<const std::uint8_t*>(mapping->data()) + mapping->size());
    const std::size_t key0 = userKeys(0).publicDer.size(), key1 = userKeys(1).publicDer.size();
    // The head takes 16 bytes and each entry 130 plus its key. With two 94-byte keys bob's entry
    // would start at 240 and the index would end at 464.
    const std::size_t total = 16 + (130 + key0) + (130 + key1);
    std::uint32_t bobOffset = 0;
    // The name was given as "bob" but is found, and stored in the index, in capitals.
    ASSERT_TRUE(ws().users().FindByName("BOB", bobOffset));
    const std::size_t bob = 16 + 130 + key0;
    // The signer was stored first, so its entry leads and points to 26, right behind the header.
    // The number at offset 0 is not compared.
    expectRows(index, {{4, 4, 2},
                       {8, 4, 16},
                       {12, 4, total},
                       {16 + 0, 4, 130 + key0},
                       {16 + 4, 4, 26},
                       {16 + 128, 2, key0},
                       {bob + 0, 4, 130 + key1},
                       {bob + 4, 4, bobOffset},
                       {bob + 8, 1, 'B'},
                       {bob + 11, 1, 0},
                       {bob + 128, 2, key1}});
    // The key follows the entry's 130 fixed bytes directly, without padding.
    EXPECT_TRUE(
        std::equal(userKeys(1).publicDer.begin(), userKeys(1).publicDer.end(), index.begin() + bob + 130));
    const auto id = idOf("BOB");
    EXPECT_TRUE(std::equal(id.begin(), id.end(), index.begin() + bob + 108));
}

}  // namespace
}  // namespace osv::kvx::testing
