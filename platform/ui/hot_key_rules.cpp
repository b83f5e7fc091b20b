/*
 * Converts and repairs hot-key values with bit arithmetic alone; nothing is stored between calls.
 */
#include "platform/ui/hot_key_rules.h"

namespace osv::ui {

namespace {

// Control+Shift+Y is 0x0359 in the control's form: modifiers 3 lose the Shift bit 1, gain the Alt
// bit 4 and keep Control, giving 0x0659.
std::uint16_t swapShiftAndAlt(std::uint16_t value) {
    const std::uint8_t mods = static_cast<std::uint8_t>(value >> 8);
    std::uint8_t swapped = mods & static_cast<std::uint8_t>(~(kHotKeyShift | kHotKeyAlt));
    if (mods & kHotKeyShift) swapped |= kHotKeyAlt;
    if (mods & kHotKeyAlt) swapped |= kHotKeyShift;
    return static_cast<std::uint16_t>((swapped << 8) | (value & 0xff));
}

constexpr std::uint8_t kAllModifiers = kHotKeyShift | kHotKeyControl | kHotKeyAlt;

}  // namespace

std::uint16_t hotKeyToRegistryForm(std::uint16_t controlForm) {
    return swapShiftAndAlt(controlForm);
}

std::uint16_t hotKeyFromRegistryForm(std::uint16_t registryForm) {
    return swapShiftAndAlt(registryForm);  // the swap is its own inverse
}

std::uint16_t validHotKey(std::uint16_t controlForm) {
    if (controlForm == 0) return 0;
    // Modifier bits above the three do not count in the choice: 0x0059, 0x0759 and 0x0859 all
    // become 0x0359, while 0x0259 is returned as it is.
    const std::uint8_t mods = static_cast<std::uint8_t>(controlForm >> 8) & kAllModifiers;
    if (mods != 0 && mods != kAllModifiers) return controlForm;
    return static_cast<std::uint16_t>(((kHotKeyControl | kHotKeyShift) << 8) | (controlForm & 0xff));
}

bool hotKeyHasModifier(std::uint16_t controlForm) {
    return ((controlForm >> 8) & kAllModifiers) != 0;
}

bool hotKeyKeyAccepted(std::uint8_t virtualKey) {
    if (virtualKey >= 96 && virtualKey <= 145) return false;
    return (virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9');
}

}  // namespace osv::ui
