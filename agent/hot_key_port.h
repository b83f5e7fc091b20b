#pragma once
// The agent's one system-wide key, behind a seam: the program binds it to
// the display's key grab, tests to a fake, and a process without a grab
// answers NoDisplay.
#include <cstdint>
#include <functional>

namespace osv::korvid {

enum class HotKeyGrab { Registered, Taken, NoDisplay };

struct HotKeyPort {
    // Grabs the key in its registry form (bits 8-15 the modifiers: 1 Alt,
    // 2 Control, 4 Shift; bits 0-7 the virtual key), replacing an earlier grab.
    std::function<HotKeyGrab(std::uint16_t registryForm)> grab;
    // Lets the key go; nothing when none is held.
    std::function<void()> release;
};

// Makes the port; `onPressed` is called on the window thread at each press.
using HotKeyPortFactory = std::function<HotKeyPort(std::function<void()> onPressed)>;

// A port that never grabs anything: every grab answers NoDisplay.
HotKeyPort noDisplayHotKeyPort();

// The factory the program uses; until a display's grab is bound in, the one
// above.
HotKeyPortFactory& hotKeyPortFactory();

}  // namespace osv::korvid
