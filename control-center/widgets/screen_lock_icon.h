#pragma once
// Icon 101, the ScreenLock page's picture for the sheet: a screen with a
// padlock before it, drawn by the program at 16 and 32 pixels.
#include <QIcon>
#include <cstdint>

namespace osv::mirka {

inline constexpr std::uint32_t kIconScreenLock = 101;

QIcon screenLockIcon();

}  // namespace osv::mirka
