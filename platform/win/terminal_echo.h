#pragma once
// A terminal's echo off while a secret is typed, and back on however the
// typing ends: at the end of the scope, or when an interrupt, termination or
// hang-up signal arrives (Ctrl-C at a password prompt). Then the signal does
// what it would have done without us (as a rule: it ends the program), with
// the terminal as it was. A signal the program ignores stays ignored.
#include <signal.h>
#include <termios.h>

#include "platform/win/export.h"

namespace osv::win {

class OSV_WIN_API EchoOff {
  public:
    // Clears `clear` and sets `set` in the terminal's local modes, applied
    // `when` (TCSANOW, TCSAFLUSH). Nothing changes when `fd` is no terminal.
    // One at a time per process.
    EchoOff(int fd, tcflag_t clear, tcflag_t set = 0, int when = TCSANOW);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // The echo is off (the descriptor is a terminal whose modes could be set).
    bool active() const { return active_; }

  private:
    bool active_ = false;
};

}  // namespace osv::win
