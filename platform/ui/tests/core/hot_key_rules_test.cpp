// The hot-key control's rules: the two value forms and the keys it takes.
#include "platform/ui/hot_key_rules.h"

#include <gtest/gtest.h>

using namespace osv::ui;

namespace {

TEST(HotKeyRules, ConversionSwapsShiftAndAltBothWays) {
    struct Row {
        std::uint16_t control;
        std::uint16_t registry;
    };
    const Row rows[] = {
        {0x0359, 0x0659},                    // Control+Shift+Y
        {0x064b, 0x034b},                    // Control+Alt+K
        {0x0141, 0x0441},                    // Shift+A
        {0x0441, 0x0141},                    // Alt+A
        {0x0230, 0x0230},                    // Control+0: unchanged
        {0x0759, 0x0759},                    // all three
        {0x0000, 0x0000}, {0x0b5a, 0x0e5a},  // a bit outside the three stays where it is
    };
    for (const Row& r : rows) {
        EXPECT_EQ(hotKeyToRegistryForm(r.control), r.registry) << std::hex << r.control;
        EXPECT_EQ(hotKeyFromRegistryForm(r.registry), r.control) << std::hex << r.registry;
    }
    EXPECT_EQ(hotKeyFromRegistryForm(kDefaultRegistryHotKey), 0x0359);
}

TEST(HotKeyRules, InvalidCombinationsBecomeControlShift) {
    struct Row {
        std::uint16_t typed;
        std::uint16_t kept;
    };
    const Row rows[] = {
        {0x004b, 0x034b},  // no modifier
        {0x074b, 0x034b},  // Shift, Control and Alt
        {0x064b, 0x064b},  // Control+Alt stays
        {0x014b, 0x014b},  // Shift alone stays
        {0x044b, 0x044b},  // Alt alone stays
        {0x0000, 0x0000},  // nothing typed stays nothing
    };
    for (const Row& r : rows) EXPECT_EQ(validHotKey(r.typed), r.kept) << std::hex << r.typed;
    EXPECT_TRUE(hotKeyHasModifier(0x0159));
    EXPECT_FALSE(hotKeyHasModifier(0x0059));
    EXPECT_FALSE(hotKeyHasModifier(0x0000));
}

TEST(HotKeyRules, OnlyLettersAndDigitsAreTaken) {
    for (int vk = 0; vk < 256; ++vk) {
        const bool letterOrDigit = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
        EXPECT_EQ(hotKeyKeyAccepted(static_cast<std::uint8_t>(vk)), letterOrDigit) << vk;
    }
    for (int vk : {96, 105, 112, 123, 144, 145})
        EXPECT_FALSE(hotKeyKeyAccepted(static_cast<std::uint8_t>(vk)));
}

}  // namespace
