#include "platform/win/terminal_echo.h"

#include <unistd.h>

namespace osv::win {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);

// What the handler needs, set before the handlers go in and read only by
// them and by the destructor.
struct Saved {
    int fd = -1;
    termios modes{};
    struct sigaction previous[kSignalCount] {};
    bool installed[kSignalCount]{};
};
Saved saved;

int indexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == signal) return i;
    return -1;
}

// Only async-signal-safe calls: the terminal back, the earlier disposition
// back, and the signal again, which arrives as soon as this returns.
extern "C" void restoreTerminalAndResignal(int signal) {
    ::tcsetattr(saved.fd, TCSANOW, &saved.modes);
    const int i = indexOf(signal);
    if (i >= 0) {
        ::sigaction(signal, &saved.previous[i], nullptr);
        saved.installed[i] = false;
    }
    ::raise(signal);
}

}  // namespace

EchoOff::EchoOff(int fd, tcflag_t clear, tcflag_t set, int when) {
    termios modes{};
    if (!::isatty(fd) || ::tcgetattr(fd, &modes) != 0) return;
    saved.fd = fd;
    saved.modes = modes;
    struct sigaction handler {};
    handler.sa_handler = restoreTerminalAndResignal;
    sigemptyset(&handler.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction previous {};
        if (::sigaction(kSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        saved.previous[i] = previous;
        saved.installed[i] = ::sigaction(kSignals[i], &handler, nullptr) == 0;
    }
    termios quiet = modes;
    quiet.c_lflag &= ~clear;
    quiet.c_lflag |= set;
    active_ = ::tcsetattr(fd, when, &quiet) == 0;
}

EchoOff::~EchoOff() {
    if (saved.fd < 0) return;
    if (active_) ::tcsetattr(saved.fd, TCSANOW, &saved.modes);
    for (int i = 0; i < kSignalCount; ++i) {
        if (saved.installed[i]) ::sigaction(kSignals[i], &saved.previous[i], nullptr);
        saved.installed[i] = false;
    }
    saved.fd = -1;
}

}  // namespace osv::win
