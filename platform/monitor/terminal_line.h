#pragma once
// One line typed at a terminal, taken a byte at a time into a wiped buffer.
// A line longer than a password field holds, or one with a zero byte, is
// read to its end but is not usable: cutting it would log on with a password
// the user did not type.
#include <cstddef>

#include "platform/win/secure_memory.h"

namespace osv::monitor {

class TerminalLine {
  public:
    // The longest text a field of the security library takes (256 bytes with
    // its terminator).
    static constexpr std::size_t kMaxBytes = 255;

    // Takes one byte; true once the line is complete (a newline, which is not
    // kept; a carriage return before it is dropped as well).
    bool take(char c);
    // Ends the line at the end of the input.
    void finish();

    bool complete() const { return complete_; }
    bool usable() const { return !tooLong_ && !hasZero_; }
    // The text (empty when the line was not usable).
    const win::SecureString& text() const { return text_; }

  private:
    win::SecureString text_;
    bool complete_ = false;
    bool tooLong_ = false;
    bool hasZero_ = false;
};

}  // namespace osv::monitor
