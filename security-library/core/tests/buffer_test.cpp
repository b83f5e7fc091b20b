/*
 * Checks that CKVXBuffer owns its bytes and keeps its 16-bit length limits, and that
 * CKVXKeyProvider writes and reads its record form. The provider keeps its variable data in such a
 * buffer, behind a fixed part of 72 bytes. Refusals are exceptions, and a refused item must leave
 * the buffer as it was.
 */
#include "security-library/core/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "security-library/core/key_provider.h"
#include "security-library/core/status.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;

namespace {
Bytes contents(const CKVXBuffer& b) {
    return Bytes(b.GetPointer(), b.GetPointer() + b.GetLength());
}
}  // namespace

TEST(Buffer, SetCopyAndAssignOwnTheirBytes) {
    const Bytes source{1, 2, 3, 4, 5};
    CKVXBuffer a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetPointer(), nullptr);
    a.Set(source.data(), 5);
    CKVXBuffer b(a), c;
    c = a;
    // Changing the original after both copies were made would show through in b or c if they
    // shared its storage.
    a.Set(source.data() + 1, 2);
    EXPECT_EQ(contents(a), (Bytes{2, 3}));
    EXPECT_EQ(contents(b), source);
    EXPECT_EQ(contents(c), source);

    const CKVXBuffer& itself = c;
    c = itself;  // self-assignment keeps the bytes
    EXPECT_EQ(contents(c), source);
    // The source lies inside the buffer being replaced, so its bytes must be copied before the old
    // storage is released or overwritten.
    c.Set(c.GetPointer() + 2, 3);  // from its own bytes
    EXPECT_EQ(contents(c), (Bytes{3, 4, 5}));

    Bytes out(8, 0);
    EXPECT_EQ(b.CopyOut(out.data()), 5);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));

    b.Set(source.data(), 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetPointer(), nullptr);
    CKVXBuffer empty;
    c = empty;
    EXPECT_TRUE(c.IsEmpty());
}

// SetLength moves only the visible length within the allocated room. After shortening to 4, going
// back to 10 is still allowed, but 11 exceeds the allocation and is refused.
TEST(Buffer, AllocateThenShortenButNeverLengthen) {
    CKVXBuffer b;
    std::uint8_t* p = b.Allocate(10);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i) p[i] = std::uint8_t(i);
    b.SetLength(4);
    EXPECT_EQ(contents(b), (Bytes{0, 1, 2, 3}));
    b.SetLength(10);
    EXPECT_EQ(b.GetLength(), 10);
    const Outcome o = attempt([&] { b.SetLength(11); });
    EXPECT_TRUE(o.thrown) << "accepted";
    EXPECT_EQ(o.code, osv::kvx::kBadArea);
    EXPECT_EQ(b.Allocate(0), nullptr);
    EXPECT_TRUE(b.IsEmpty());
}

// 65535 is the largest length 16 bits can hold; 65536 would wrap to 0, so it must be refused.
// AsItem returns a view of the buffer's own storage, not a copy.
TEST(Buffer, ToolkitItemsPassThroughWithinSixteenBits) {
    std::vector<std::uint8_t> bytes(70000, 0x61);
    CKVXBuffer b;
    b.SetFromItem(CryptoByteItem{bytes.data(), 65535});
    EXPECT_EQ(b.GetLength(), 65535);
    const CryptoByteItem view = b.AsItem();
    EXPECT_EQ(view.data, b.GetPointer());
    EXPECT_EQ(view.len, 65535u);
    EXPECT_THROW(b.SetFromItem(CryptoByteItem{bytes.data(), 65536}), CKVXException);
    EXPECT_EQ(b.GetLength(), 65535);  // a refused item changes nothing
}

// A class id alone does not make a record: without data nothing is written. Reading differs, since
// a record whose data length is 0 still takes up its 72 fixed bytes.
TEST(KeyProvider, WithoutDataWritesNothingAndReadsBackEmpty) {
    CKVXKeyProvider provider;
    provider.ClassId()[0] = 0x42;
    std::uint8_t out[80] = {};
    EXPECT_EQ(provider.Write(out, sizeof out), 0u);
    EXPECT_EQ(out[0], 0);

    std::uint8_t record[72] = {1, 0, 7, 0, 0, 0};
    CKVXKeyProvider read;
    EXPECT_EQ(read.Read(record, sizeof record), 72u);
    EXPECT_TRUE(read.Data().IsEmpty());
    EXPECT_EQ(read.GetRecordLength(), 0u);
}

// The fixed part is four 16-bit words, the 16-byte class id at 8 and the 48 provider bytes at 24.
// Data starts at 72, so 3 bytes make 75 and a room of 74 is refused.
TEST(KeyProvider, NewRecordsCarryOneAndSevenAndReadRecordsKeepTheirWords) {
    CKVXKeyProvider provider;
    const std::uint8_t data[3] = {0xD0, 0xD1, 0xD2};
    provider.Data().Set(data, 3);
    provider.SetProviderWord(0x1234);
    provider.ClassId()[15] = 0xC1;
    provider.ProviderBytes()[47] = 0xB2;
    std::vector<std::uint8_t> out(75, 0xEE);
    ASSERT_EQ(provider.Write(out.data(), out.size()), 75u);
    const std::uint8_t header[8] = {1, 0, 7, 0, 3, 0, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(out.data(), header, 8), 0);
    EXPECT_EQ(out[8 + 15], 0xC1);
    EXPECT_EQ(out[24 + 47], 0xB2);
    EXPECT_EQ(out[72], 0xD0);
    EXPECT_EQ(out[74], 0xD2);
    EXPECT_THROW(provider.Write(out.data(), 74), CKVXException);

    // A record with other words in front is written back as it was read.
    out[0] = 9;
    out[2] = 3;
    CKVXKeyProvider read;
    ASSERT_EQ(read.Read(out.data(), out.size()), 75u);
    std::vector<std::uint8_t> again(75, 0);
    read.Write(again.data(), again.size());
    EXPECT_EQ(again, out);
}

// The first record would need 72 + 9 = 81 bytes but has 80; 71 bytes cannot even hold the fixed
// part.
TEST(KeyProvider, DataPastTheRecordIsRefused) {
    std::uint8_t record[80] = {1, 0, 7, 0, 9, 0};  // says 9 bytes of data, 8 follow
    CKVXKeyProvider read;
    EXPECT_THROW(read.Read(record, sizeof record), CKVXException);
    EXPECT_THROW(read.Read(record, 71), CKVXException);
}
