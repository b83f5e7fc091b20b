// Without a display: the logon and the password change on the terminal, with
// the passwords not echoed, in a program on a pseudo-terminal; without a
// terminal either, nothing is asked.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

namespace osv::monitor::testing {
namespace {

// A program on a terminal of its own: what it writes (our typing echoed
// where the terminal echoes it) and what we type.
class OnTerminal {
  public:
    explicit OnTerminal(std::vector<std::string> argv) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    bool started() const { return pid_ > 0; }

    // Reads until the screen shows `text` (after what earlier waits took).
    bool waitFor(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (screen_.find(text, taken_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !readSome()) return false;
        }
        taken_ = screen_.find(text, taken_) + text.size();
        return true;
    }
    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

    // The exit status, and everything the screen showed.
    int finish() {
        while (readSome()) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& screen() const { return screen_; }

  private:
    bool readSome() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return false;
        char buffer[512];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program is gone
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string screen_;
    std::size_t taken_ = 0;
};

void install(std::vector<std::string> args) {
    args.insert(args.begin(), OSV_MONITOR_WORKSTATION);
    const auto made = osv::testing::run(args);
    ASSERT_EQ(made.status, 0) << made.output;
}

TEST(TerminalLogon, AsksOnTheTerminalAndNeverShowsThePassword) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "logon"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("alice\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    program.type("Wrong-99\n");
    ASSERT_TRUE(program.waitFor("The user name or password is not correct.")) << program.screen();
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("alice\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    program.type("Start-1\n");
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.screen().find("logon 1 ALICE"), std::string::npos) << program.screen();
    // The name is echoed as it is typed; the passwords never are.
    EXPECT_NE(program.screen().find("alice"), std::string::npos);
    EXPECT_EQ(program.screen().find("Start-1"), std::string::npos) << program.screen();
    EXPECT_EQ(program.screen().find("Wrong-99"), std::string::npos) << program.screen();
}

TEST(TerminalLogon, TheEndOfTheInputIsACancel) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "logon"});
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("alice\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    program.type("\x04");  // Ctrl-D on an empty line
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.screen().find("logon 0 -"), std::string::npos) << program.screen();
}

TEST(TerminalLogon, APasswordThatMustChangeIsChangedOnTheTerminal) {
    osv::testing::TempRoot root;
    install({"alice:Start-1", "bob:Bob-pass1:must"});
    OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "logon"});
    ASSERT_TRUE(program.waitFor("User name: ")) << program.screen();
    program.type("bob\n");
    ASSERT_TRUE(program.waitFor("Password: ")) << program.screen();
    program.type("Bob-pass1\n");
    ASSERT_TRUE(program.waitFor("must be changed")) << program.screen();
    // No "empty for later" here: an empty line asks again.
    ASSERT_TRUE(program.waitFor("New password: ")) << program.screen();
    program.type("\n");
    ASSERT_TRUE(program.waitFor("New password: ")) << program.screen();
    program.type("Bob-pass2\n");
    ASSERT_TRUE(program.waitFor("Confirm new password: ")) << program.screen();
    program.type("Bob-pass2\n");
    EXPECT_EQ(program.finish(), 0);
    EXPECT_NE(program.screen().find("Your password has been changed."), std::string::npos)
        << program.screen();
    EXPECT_NE(program.screen().find("logon 1 BOB"), std::string::npos) << program.screen();
    EXPECT_EQ(program.screen().find("Bob-pass"), std::string::npos) << program.screen();
}

TEST(TerminalLogon, ThePasswordChangeAsksTheOldPasswordAndAnEmptyNewOneIsLater) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    {
        // As the password plug-in opens it: no old password given.
        OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "change", "Start-1", "0", "-", "Next-22", "Start-1"});
        ASSERT_TRUE(program.waitFor("Old password: ")) << program.screen();
        program.type("Wrong-1\n");
        ASSERT_TRUE(program.waitFor("New password (empty for later): ")) << program.screen();
        program.type("Next-22\n");
        ASSERT_TRUE(program.waitFor("Confirm new password: ")) << program.screen();
        program.type("Next-22\n");
        ASSERT_TRUE(program.waitFor("The old password is not correct.")) << program.screen();
        ASSERT_TRUE(program.waitFor("Old password: ")) << program.screen();
        program.type("Start-1\n");
        ASSERT_TRUE(program.waitFor("New password (empty for later): ")) << program.screen();
        program.type("Next-22\n");
        ASSERT_TRUE(program.waitFor("Confirm new password: ")) << program.screen();
        program.type("Next-22\n");
        EXPECT_EQ(program.finish(), 0);
        EXPECT_NE(program.screen().find("validate Next-22 1"), std::string::npos) << program.screen();
        EXPECT_NE(program.screen().find("validate Start-1 0"), std::string::npos) << program.screen();
        EXPECT_EQ(program.screen().find("Wrong-1"), std::string::npos) << program.screen();
    }
    {
        // Given the old password and offered Later: an empty line puts it off.
        OnTerminal program({OSV_MONITOR_TERMINAL_CHILD, "change", "Next-22", "0", "Next-22", "Next-22"});
        ASSERT_TRUE(program.waitFor("Change it now, or choose Later.")) << program.screen();
        ASSERT_TRUE(program.waitFor("New password (empty for later): ")) << program.screen();
        program.type("\n");
        EXPECT_EQ(program.finish(), 0);
        EXPECT_NE(program.screen().find("validate Next-22 1"), std::string::npos) << program.screen();
    }
}

TEST(TerminalLogon, WithoutATerminalNothingIsAskedAndTheAnswerIsZero) {
    osv::testing::TempRoot root;
    install({"alice:Start-1"});
    // A session of its own has no controlling terminal.
    const auto result =
        osv::testing::run({"/usr/bin/setsid", "-w", OSV_MONITOR_TERMINAL_CHILD, "logon"}, "alice\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "logon 0 -\n");
}

}  // namespace
}  // namespace osv::monitor::testing
