#pragma once
// The logon at start in the program: the library's calls, and the logon and
// password-change dialogs of libmonitor on the same library.
#include "agent/logon_at_start.h"
#include "platform/win/messages.h"

namespace osv::korvid {

class DialogLogonSteps : public LibraryLogonSteps {
  public:
    explicit DialogLogonSteps(win::Hwnd owner) : owner_(owner) {}
    void changePassword(int flag, const char* oldPassword) override;
    bool logonDialog() override;

  private:
    win::Hwnd owner_;
};

}  // namespace osv::korvid
