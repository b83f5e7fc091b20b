#pragma once
// The key of the never-list files. It is a setting of the product's key,
// read each time a list file is read or written, so the control center and
// the library always agree; without it the lists use the key they always
// had, so files written before the setting existed stay readable.
#include <string_view>

#include "platform/win/secure_memory.h"

namespace osv::kvx {

// String value under HKEY_LOCAL_MACHINE "SOFTWARE\Quenlark\Ostrival".
inline constexpr std::string_view kNeverListKeyValue = "NeverListKey";
inline constexpr std::string_view kDefaultNeverListKey = "Yk7=Fw3^Np8~Hc6";

// The value's bytes; the default when the key or the value is missing, the
// value is not a string or it is empty. Throws win::RegistryError when the
// registry cannot be read. The cipher takes 1 to 256 bytes: a longer value
// makes every read and write of the lists fail.
SecureBytes neverListKey();

}  // namespace osv::kvx
