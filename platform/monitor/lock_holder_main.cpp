// osvlock: holds the screen lock. The library's LockScreen starts it, in a
// session of its own, and starts it again whenever it dies before the
// right password was typed; it outlives its starter (a killed agent leaves
// the screen locked). It checks the password and audits the returns itself,
// through the security library it starts on the same workstation, so that
// it unlocks even when nobody watches it any more.
//
// It tells its starter what happened on descriptor 3, one line each:
// "held" once the screen is locked (keyboard and pointer held, or held by an
// earlier holder it waits for), "unlocked" once the right password was typed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "audit-log-library/trelmark.h"
#include "platform/monitor/lock_files.h"
#include "platform/monitor/lock_window.h"
#include "platform/monitor/security_calls.h"
#include "security-library/kvx.h"

namespace {

constexpr int kReportFd = 3;
constexpr std::int16_t kAuditLockReturn = 30;
constexpr std::int16_t kAuditLockReturnFailed = 36;

void report(const char* line) {
    if (::fcntl(kReportFd, F_GETFD) < 0) return;
    const std::string text = std::string(line) + "\n";
    // Nobody may read any more (the starter died): that changes nothing.
    (void)!::write(kReportFd, text.data(), text.size());
}

void audit(std::int16_t code) {
    tagAuditEvent event{};
    event.code = code;
    tdKVXVALIDATE status{};
    KVXAuditAdd(&event, &status);
}

// The holder's record lock, taken for the life of the process. A holder
// still up keeps the screen meanwhile: this one waits for it.
bool claimHolder() {
    const int fd =
        ::open(osv::monitor::holderLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
    report("held");
    while (::fcntl(fd, F_SETLKW, &lock) != 0)
        if (errno != EINTR) return false;
    return true;  // the descriptor stays open: the lock lives with us
}

}  // namespace

int main(int argc, char** argv) {
    namespace monitor = osv::monitor;
    ::signal(SIGPIPE, SIG_IGN);
    // Neither the starter's terminal nor its Ctrl+C ends the lock.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    // An X locker: on an X display whatever toolkit platform the starter has.
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    if (!claimHolder()) {
        std::fputs("osvlock: cannot take the holder's lock in the machine root\n", stderr);
        return 3;
    }
    // An earlier holder we waited for was unlocked meanwhile.
    if (!monitor::screenLockMarked()) {
        report("unlocked");
        return 0;
    }
    // A start that could not open a database still stands (and is ended
    // below): the lock goes up all the same.
    tdKVXVALIDATE status{};
    if (!KVXIntlInit(1, &status))
        std::fprintf(stderr, "osvlock: the security library started with an error (%d/%d)\n", status.code,
                     status.reason);
    std::string user = argc > 1 ? argv[1] : std::string();
    if (std::optional<std::string> current = monitor::currentUserName()) user = *current;

    int code = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        monitor::LockWindow::Hooks hooks;
        hooks.check = [](const osv::win::SecureString& password) {
            const bool right = monitor::validate(password).result != 0;
            audit(right ? kAuditLockReturn : kAuditLockReturnFailed);
            return right;
        };
        hooks.held = [] { report("held"); };
        hooks.unlocked = [] {
            monitor::setLockMark(false);
            report("unlocked");
            QCoreApplication::quit();
        };
        monitor::LockWindow window(user, std::move(hooks));
        window.lock();
        code = app.exec();
    }
    KVXTerm(&status);
    return code;
}
