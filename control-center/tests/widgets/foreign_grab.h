#pragma once
// Another X client holding one key combination on a display, for the test
// of a hot key that is taken. Kept apart from the Qt headers, which the X
// headers' macros break.
#include <memory>
#include <string>

namespace osv::mirka::testing {

class ForeignKeyGrab {
  public:
    // Grabs the letter `key` with Control and Alt on `display`.
    ForeignKeyGrab(const std::string& display, char key);
    ~ForeignKeyGrab();
    ForeignKeyGrab(const ForeignKeyGrab&) = delete;
    ForeignKeyGrab& operator=(const ForeignKeyGrab&) = delete;
    bool held() const { return held_; }

  private:
    void* display_ = nullptr;
    bool held_ = false;
};

}  // namespace osv::mirka::testing
