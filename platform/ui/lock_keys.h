#pragma once
// The state of the Caps Lock, Num Lock and Scroll Lock keys for the status
// bar's indicators. On an X display it is read from the keyboard's
// indicators; elsewhere (the offscreen platform, Wayland) it reads as all off
// unless a test or a program installs its own reader.
#include <functional>

#include "platform/ui/export.h"

namespace osv::ui {

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

using LockKeyReader = std::function<LockKeys()>;

OSV_UI_API LockKeys readLockKeys();
// Installs the reader of every later read; returns the one it replaces. An
// empty reader restores the display's own.
OSV_UI_API LockKeyReader setLockKeyReader(LockKeyReader reader);

}  // namespace osv::ui
