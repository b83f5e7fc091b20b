/*
 * Checks that CKVXSYMKEY and CKVXSIGNATURE keep their own bytes, by wiping the caller's buffer
 * after Set and reading the object again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "security-library/core/value_classes.h"

TEST(ValueBytes, SymmetricKeyHoldsSixteenBytesInPlace) {
    std::array<std::uint8_t, 20> source{};
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
    CKVXSYMKEY key;
    EXPECT_TRUE(key.IsZero());
    EXPECT_EQ(key.GetLength(), 16);
    // Set gets no length and takes the first 16 of the 20 source bytes, so the last byte kept is
    // 16.
    key.Set(source.data());
    source.fill(0);
    EXPECT_EQ(key.GetBytes()[0], 1);
    EXPECT_EQ(key.GetBytes()[15], 16);

    // The copy has bytes of its own: neither the write through GetBytes nor Clear on the original
    // reaches it.
    CKVXSYMKEY copy = key;
    key.GetBytes()[0] = 0xaa;  // in place
    EXPECT_EQ(key.GetBytes()[0], 0xaa);
    EXPECT_EQ(copy.GetBytes()[0], 1);
    key.Clear();
    EXPECT_TRUE(key.IsZero());
    EXPECT_FALSE(copy.IsZero());
}

TEST(ValueBytes, SignatureOwnsACopyOfItsBytes) {
    CKVXSIGNATURE signature;
    EXPECT_EQ(signature.GetBytes(), nullptr);
    EXPECT_EQ(signature.GetLength(), 0);
    std::uint8_t bytes[64];
    std::memset(bytes, 0x42, sizeof bytes);
    signature.Set(bytes, sizeof bytes);
    std::memset(bytes, 0, sizeof bytes);
    ASSERT_EQ(signature.GetLength(), 64);
    EXPECT_TRUE(
        std::all_of(signature.GetBytes(), signature.GetBytes() + 64, [](auto b) { return b == 0x42; }));
    // A length of 0 drops the held bytes and brings back the null pointer of a new object, though
    // the pointer passed is not null.
    signature.Set(bytes, 0);
    EXPECT_EQ(signature.GetBytes(), nullptr);
    EXPECT_EQ(signature.GetLength(), 0);
}
