/*
 * Talks to the user through /dev/tty, so redirected standard input and output do not matter. open
 * hands out a Terminal only to a foreground process; ask then writes the prompt and feeds single
 * bytes to a TerminalLine until it reports a complete line or the input ends.
 */
#include "platform/monitor/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/win/terminal_echo.h"

namespace osv::monitor {

namespace {

win::UniqueFd openForeground() {
    win::UniqueFd fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) return {};
    if (!::isatty(fd.get()) || ::tcgetpgrp(fd.get()) != ::getpgrp()) return {};
    return fd;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open() {
    win::UniqueFd fd = openForeground();
    if (!fd) return nullptr;
    return std::unique_ptr<Terminal>(new Terminal(std::move(fd)));
}

bool Terminal::available() {
    return openForeground().valid();
}

void Terminal::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd_.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // The system may take only part of the text; the rest goes out on the next round.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Terminal::say(std::string_view line) {
    write(line);
    write("\n");
}

std::optional<TerminalLine> Terminal::ask(std::string_view prompt, bool secret) {
    std::optional<win::EchoOff> quiet;
    // Echo goes off before the prompt shows, so nothing typed after it is seen.
    if (secret) quiet.emplace(fd_.get(), ECHO | ECHOE | ECHOK | ECHONL);
    write(prompt);
    TerminalLine line;
    bool any = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (line.take(c)) break;
    }
    win::secureWipe(&c, sizeof c);
    // The user's own newline was not echoed, so the cursor is moved on by hand.
    if (secret) write("\n");
    if (!line.complete()) {
        // Input that ends after "ab" still yields the line ab; input that ends before the first
        // byte yields nullopt.
        if (!any) return std::nullopt;
        line.finish();
    }
    return line;
}

}  // namespace osv::monitor
