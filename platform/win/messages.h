#pragma once
#include <cstdint>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// A window handle: 32 bits, because the system stores it in 4-byte fields of
// shared sections and driver records. 0 is no window.
using Hwnd = std::uint32_t;
using Msg = std::uint32_t;
// Message parameters and results. Between processes all 64 bits travel; only
// values (never pointers) make sense there.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Posting to this handle reaches every window of the machine root. The short
// form 0xFFFF is accepted as well.
inline constexpr Hwnd kBroadcastWindow = 0xFFFFFFFFu;
inline constexpr Hwnd kBroadcastWindowShort = 0xFFFFu;

// Message numbers the system uses, with their Windows values.
inline constexpr Msg kWmNull = 0x0000;
inline constexpr Msg kWmCreate = 0x0001;
inline constexpr Msg kWmDestroy = 0x0002;
inline constexpr Msg kWmClose = 0x0010;
inline constexpr Msg kWmQueryEndSession = 0x0011;
inline constexpr Msg kWmQuit = 0x0012;
inline constexpr Msg kWmEndSession = 0x0016;
inline constexpr Msg kWmCommand = 0x0111;
inline constexpr Msg kWmTimer = 0x0113;
inline constexpr Msg kWmPowerBroadcast = 0x0218;
inline constexpr Msg kWmHotKey = 0x0312;
inline constexpr Msg kWmUser = 0x0400;
inline constexpr Msg kWmApp = 0x8000;

// Registered messages take ids from this range.
inline constexpr Msg kFirstRegisteredMessage = 0xC000;
inline constexpr Msg kLastRegisteredMessage = 0xFFFF;

// The id of a registered message name ("OSVLOGONUPDATE"): the same id in every
// process of the machine root, names compared ignoring case. 0 when the name
// is empty, the table cannot be written or the range is used up.
OSV_WIN_API Msg registerWindowMessage(std::string_view name);

}  // namespace osv::win
