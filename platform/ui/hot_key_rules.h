#pragma once
// The rules of the hot-key control, without the control: its own value form,
// the registry form the agent reads, and which keys it takes.
//
// Both forms hold the virtual key in bits 0-7 and modifiers in bits 8-15;
// the control's modifiers are 1 Shift, 2 Control, 4 Alt, the registry's
// 1 Alt, 2 Control, 4 Shift. Converting swaps the Shift and Alt bits.
#include <cstdint>

#include "platform/ui/export.h"

namespace osv::ui {

inline constexpr std::uint8_t kHotKeyShift = 0x01;
inline constexpr std::uint8_t kHotKeyControl = 0x02;
inline constexpr std::uint8_t kHotKeyAlt = 0x04;
// Control+Shift+Y in the registry form.
inline constexpr std::uint16_t kDefaultRegistryHotKey = 0x0659;

OSV_UI_API std::uint16_t hotKeyToRegistryForm(std::uint16_t controlForm);
OSV_UI_API std::uint16_t hotKeyFromRegistryForm(std::uint16_t registryForm);

// A combination in the control's form as the control keeps it: one without
// any modifier, or with all three, becomes Control+Shift and the same key.
// 0 (nothing typed) stays 0.
OSV_UI_API std::uint16_t validHotKey(std::uint16_t controlForm);

// Whether the control's value holds Shift, Control or Alt.
OSV_UI_API bool hotKeyHasModifier(std::uint16_t controlForm);

// Whether the control takes a press of this virtual key: letters and digits
// only; 96-145 (number pad, function keys, Num Lock, Scroll Lock) never.
OSV_UI_API bool hotKeyKeyAccepted(std::uint8_t virtualKey);

}  // namespace osv::ui
