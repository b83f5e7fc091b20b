#pragma once
// The user's lock key as the control center stores it: a DWORD "HotKey"
// under HKEY_CURRENT_USER "Software\Quenlark\Ostrival\<user name>".
#include <cstdint>
#include <string_view>

namespace osv::korvid {

// Control+Shift+Y.
inline constexpr std::uint16_t kDefaultHotKey = 0x0659;

// The key stored for `userName` in its registry form. The default when the
// key or value is missing or unreadable, when the value is 0 (the control
// center shows 0 as the default too), and for a name holding a backslash,
// which would name some other, nested key.
std::uint16_t readHotKey(std::string_view userName);

}  // namespace osv::korvid
