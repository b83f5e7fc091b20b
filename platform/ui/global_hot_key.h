#pragma once
// One system-wide key that locks the screen by hand. The key comes in the
// registry form the control center stores and the agent reads: bits 8-15 the
// modifiers (1 Alt, 2 Control, 4 Shift), bits 0-7 the virtual key.
//
// On X the key is a passive grab on the root window, taken over a connection
// of its own (so it works whatever the toolkit's platform is), and also with
// Caps Lock and Num Lock held, so those locks never hide a press. Another
// client that grabbed the same combination first makes the grab fail
// (Taken); without an X display nothing is grabbed (NoDisplay). Presses are
// read from that connection by the Qt event loop and call `onPressed` on the
// Qt thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/export.h"

namespace osv::ui {

enum class HotKeyGrab { Registered, Taken, NoDisplay };

// The X modifier masks a combination is made of.
inline constexpr std::uint32_t kXShiftMask = 1u << 0;
inline constexpr std::uint32_t kXLockMask = 1u << 1;
inline constexpr std::uint32_t kXControlMask = 1u << 2;
inline constexpr std::uint32_t kXMod1Mask = 1u << 3;  // Alt

// A registry-form value as X sees it: a key symbol and a modifier mask.
struct HotKeyCombination {
    std::uint32_t keySym = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const HotKeyCombination&) const = default;
};

// The combination of a registry-form value; none when its virtual key has no
// X key (0 among them), so nothing could be grabbed for it.
OSV_UI_API std::optional<HotKeyCombination> hotKeyCombinationOf(std::uint16_t registryForm);

class OSV_UI_API GlobalHotKey {
  public:
    explicit GlobalHotKey(std::function<void()> onPressed);
    ~GlobalHotKey();  // releases the grab
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Grabs the key, releasing a previous grab first. A value without an X
    // key cannot be grabbed and answers Taken, as a key held elsewhere does.
    HotKeyGrab grab(std::uint16_t registryForm);
    void release();
    // Grabs and releases at once: whether `grab` would succeed now.
    static HotKeyGrab trial(std::uint16_t registryForm);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace osv::ui
