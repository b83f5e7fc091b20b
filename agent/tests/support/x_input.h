#pragma once
// Stands for the user touching the keyboard or mouse of an X display: the
// server's idle time starts again from 0. Kept apart from other headers,
// which the X headers' macros break.
#include <string>

namespace osv::korvid::testing {

// False when the display cannot be opened.
bool touchDisplay(const std::string& display);

}  // namespace osv::korvid::testing
