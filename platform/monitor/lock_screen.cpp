#include "platform/monitor/lock_screen.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "audit-log-library/trelmark.h"
#include "platform/monitor/lock_files.h"
#include "security-library/kvx.h"

extern char** environ;

namespace osv::monitor {

namespace {

constexpr std::int16_t kAuditLock = 29;
// A holder that dies this soon after its start is started again after a
// pause, so that one that cannot start at all does not spin.
constexpr auto kShortLife = std::chrono::seconds(1);
constexpr int kPauseMs = 250;

// The holder program lies beside this library.
std::string holderProgram() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&putUpLock), &info) == 0 || !info.dli_fname) return "osvlock";
    return (std::filesystem::path(info.dli_fname).parent_path() / "osvlock").string();
}

class LockKeeper : public QObject {
  public:
    explicit LockKeeper(std::string user) : user_(std::move(user)) {
        restart_.setSingleShot(true);
        connect(&restart_, &QTimer::timeout, this, [this] { spawn(); });
    }
    ~LockKeeper() override {
        // The holder stays: the lock outlives this object and its process.
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
    }

    void spawn() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            restart_.start(kPauseMs);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        // Nothing to read and nothing to say but on standard error: the
        // caller's input and output are not held open by a holder that
        // outlives it.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A session of its own (no terminal's signals), with the signals the
        // caller blocks or handles back to their defaults.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const std::string program = holderProgram();
        std::string user = user_;
        char* argv[] = {const_cast<char*>(program.c_str()), user.data(), nullptr};
        pid_t pid = -1;
        const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(fds[1]);
        if (failed != 0) {
            ::close(fds[0]);
            std::fprintf(stderr, "monitor: cannot start %s: %s\n", program.c_str(), std::strerror(failed));
            restart_.start(kPauseMs);
            return;
        }
        pid_ = pid;
        fd_ = fds[0];
        startedAt_ = std::chrono::steady_clock::now();
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readReports(); });
    }

    bool held() const { return held_; }
    bool unlocked() const { return unlocked_; }

  private:
    void readReports() {
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            holderGone();
            return;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            const std::string line = pending_.substr(0, end);
            if (line == "held") held_ = true;
            if (line == "unlocked") unlocked_ = true;
        }
    }

    void holderGone() {
        notifier_.reset();
        ::close(fd_);
        fd_ = -1;
        pending_.clear();
        if (pid_ > 0) {
            if (!unlocked_) ::kill(pid_, SIGKILL);  // one that closed its end and lives on
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (unlocked_) {
            deleteLater();
            return;
        }
        // Died with the screen locked: locked again at once.
        if (std::chrono::steady_clock::now() - startedAt_ < kShortLife)
            restart_.start(kPauseMs);
        else
            spawn();
    }

    std::string user_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string pending_;
    QTimer restart_;
    std::chrono::steady_clock::time_point startedAt_;
    bool held_ = false;
    bool unlocked_ = false;
};

QPointer<LockKeeper>& current() {
    static QPointer<LockKeeper> keeper;
    return keeper;
}

// The keeper goes with the application (its holder stays), so that a later
// application of the process starts without one.
void dropKeeper() {
    delete current().data();
    current() = nullptr;
}

void audit(std::int16_t code) {
    tagAuditEvent event{};
    event.code = code;
    tdKVXVALIDATE status{};
    KVXAuditAdd(&event, &status);
}

}  // namespace

bool lockIsUp() {
    LockKeeper* keeper = current().data();
    return keeper && !keeper->unlocked();
}

bool lockHeld() {
    LockKeeper* keeper = current().data();
    return keeper && !keeper->unlocked() && keeper->held();
}

void putUpLock(const std::string& user) {
    if (lockIsUp()) return;
    setLockMark(true);
    audit(kAuditLock);
    auto* keeper = new LockKeeper(user);
    current() = keeper;
    qAddPostRoutine(dropKeeper);
    QObject::connect(keeper, &QObject::destroyed, [] {
        if (!current()) qRemovePostRoutine(dropKeeper);
    });
    keeper->spawn();
}

}  // namespace osv::monitor
