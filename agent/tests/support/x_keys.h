#pragma once
// Stands for the user pressing a key with modifiers on an X display, through
// the server's XTest extension. Kept apart from other headers, which the X
// headers' macros break.
#include <string>

namespace osv::korvid::testing {

// Whether the display can be opened and offers XTest.
bool canPressKeys(const std::string& display);

// Presses and releases the key of `keysym` with Control and Shift held.
// False when the display cannot be opened, has no XTest or no such key.
bool pressControlShift(const std::string& display, unsigned long keysym);

}  // namespace osv::korvid::testing
