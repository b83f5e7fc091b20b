#pragma once
// The controlling terminal of the process, for asking without a display.
#include <memory>
#include <optional>
#include <string_view>

#include "platform/monitor/terminal_line.h"
#include "platform/win/unique_fd.h"

namespace osv::monitor {

class Terminal {
  public:
    // The controlling terminal while this process is in its foreground (a
    // background process that reads it would be stopped); nullptr otherwise.
    static std::unique_ptr<Terminal> open();
    // Whether open() would find one.
    static bool available();

    void say(std::string_view line);
    // Shows the prompt and reads one line; a secret is not echoed (the echo
    // comes back however the read ends). nullopt at the end of the input.
    std::optional<TerminalLine> ask(std::string_view prompt, bool secret);

  private:
    explicit Terminal(win::UniqueFd fd) : fd_(std::move(fd)) {}
    void write(std::string_view text);

    win::UniqueFd fd_;
};

}  // namespace osv::monitor
