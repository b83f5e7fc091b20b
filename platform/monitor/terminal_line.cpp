/*
 * Collects one line byte by byte and settles in finish whether it may be used, wiping the text
 * when it may not.
 */
#include "platform/monitor/terminal_line.h"

namespace osv::monitor {

bool TerminalLine::take(char c) {
    if (complete_) return true;
    if (c == '\n') {
        finish();
        return true;
    }
    if (c == '\0') hasZero_ = true;
    // One byte over the limit is kept, because it may be a carriage return: 255 characters and a
    // carriage return still make a usable line, while a 257th byte marks it too long.
    if (text_.size() < kMaxBytes + 1) {
        // Reserved once, so the buffer never moves and leaves a copy behind.
        if (text_.capacity() < kMaxBytes + 1) text_.reserve(kMaxBytes + 1);
        text_.push_back(c);
    } else {
        tooLong_ = true;
    }
    return false;
}

void TerminalLine::finish() {
    complete_ = true;
    if (!text_.empty() && text_.back() == '\r') text_.pop_back();
    if (text_.size() > kMaxBytes) tooLong_ = true;
    if (!usable()) {
        win::secureWipe(text_.data(), text_.size());
        text_.clear();
    }
}

}  // namespace osv::monitor
