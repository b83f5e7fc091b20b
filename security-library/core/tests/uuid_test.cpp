/*
 * Checks the identity and the setters of CKVXUUID: equality and compareUuid take all 20 bytes into
 * account, and the two 16-byte setters differ in what they do to bytes 16 to 19.
 */
#include "security-library/core/uuid.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Uuid, AllTwentyBytesCountForIdentity) {
    std::uint8_t bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = std::uint8_t(i + 1);
    CKVXUUID a, b;
    a.Set20(bytes);
    b.Set20(bytes);
    EXPECT_TRUE(a == b);
    // 20 ^ 1 is 21, so b becomes the greater of the two and compareUuid(a, b) must be negative.
    bytes[19] ^= 1;  // one of the 4 further bytes
    b.Set20(bytes);
    EXPECT_TRUE(a != b);
    EXPECT_LT(osv::kvx::compareUuid(a.Get().id, b.Get().id), 0);
    EXPECT_GT(osv::kvx::compareUuid(b.Get().id, a.Get().id), 0);
    EXPECT_EQ(osv::kvx::compareUuid(a.Get().id, a.Get().id), 0);
}

TEST(Uuid, SixteenByteSettersZeroOrKeepTheFurtherBytes) {
    std::uint8_t twenty[20], sixteen[16], out[20];
    std::memset(twenty, 0xAA, sizeof twenty);
    std::memset(sixteen, 0x55, sizeof sixteen);
    CKVXUUID id;
    const std::uint8_t zeros[20] = {};
    id.Get20(out);
    EXPECT_EQ(std::memcmp(out, zeros, 20), 0);

    id.Set20(twenty);
    id.Set16Only(sixteen);
    id.Get20(out);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(out[16], 0xAA);

    // Set16 zeroes bytes 16 to 19, which still hold 0xAA from Set20 because Set16Only left them
    // alone.
    id.Set16(sixteen);
    id.Get20(out);
    EXPECT_EQ(out[15], 0x55);
    EXPECT_EQ(out[16], 0);
    EXPECT_EQ(out[19], 0);
}
