/*
 * Checks that a wipe clears exactly the bytes it is given, and that the secure containers store,
 * copy and grow as ordinary ones do.
 */
#include "platform/win/secure_memory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace osv::win;

TEST(SecureMemory, WipeZeroesExactlyTheRange) {
    std::uint8_t bytes[8];
    std::memset(bytes, 0xA5, sizeof bytes);
    secureWipe(bytes + 2, 4);
    const std::uint8_t expected[8] = {0xA5, 0xA5, 0, 0, 0, 0, 0xA5, 0xA5};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    secureWipe(nullptr, 4);  // a null block is ignored
}

TEST(SecureMemory, WipedValueAndContainersKeepTheirContents) {
    SecureArray<4> key;
    EXPECT_EQ((*key)[0], 0);  // starts cleared
    (*key)[1] = 7;
    SecureArray<4> copy = key;
    EXPECT_EQ((*copy)[1], 7);
    key.wipe();
    EXPECT_EQ((*key)[1], 0);

    SecureBytes grown;
    for (int i = 0; i < 1000; ++i) grown.push_back(static_cast<std::uint8_t>(i));
    // What is stored is 999 cut to a byte, 999 - 3 * 256 = 231, so the expected value needs the
    // same cast.
    EXPECT_EQ(grown[999], static_cast<std::uint8_t>(999));
    SecureString password("a rather long password that does not fit the small buffer");
    EXPECT_EQ(password.size(), 57u);
}
