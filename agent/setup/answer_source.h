#pragma once
// Where the set-up program's questions are answered: the terminal, with the
// passwords not echoed, when standard input is one; otherwise the lines of
// standard input (a script or a test feeding the answers through a pipe).
// Answers never come from the command line, where every user of the machine
// could read them.
#include <memory>
#include <optional>
#include <string_view>

#include "platform/monitor/terminal_line.h"

namespace osv::setup {

class AnswerSource {
  public:
    virtual ~AnswerSource() = default;
    // Shows the prompt and reads one line; a secret is not echoed. nullopt at
    // the end of the input.
    virtual std::optional<monitor::TerminalLine> ask(std::string_view prompt, bool secret) = 0;
};

// The terminal when standard input is one and this process is in its
// foreground, else standard input; nullptr for a terminal this process may
// not read (run in the background).
std::unique_ptr<AnswerSource> openAnswerSource();

// Lines read from a descriptor a byte at a time (nothing past the last answer
// is taken from a shared pipe); prompts go to `promptFd`.
std::unique_ptr<AnswerSource> answersFromDescriptor(int fd, int promptFd);

}  // namespace osv::setup
