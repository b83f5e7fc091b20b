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
// Presses and releases the key of `keysym` alone.
bool pressKey(const std::string& display, unsigned long keysym);

// Another client of the display holding Control+Shift+<keysym> on the root
// window for its life.
class HeldKey {
  public:
    HeldKey(const std::string& display, unsigned long keysym);
    ~HeldKey();
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;
    bool held() const { return held_; }

  private:
    void* display_ = nullptr;
    bool held_ = false;
};

}  // namespace osv::korvid::testing
