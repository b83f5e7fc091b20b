/*
 * Runs a program with pipes on its standard input and output. Output goes through fill() into one
 * buffer, from which readLine() cuts lines while output() shows the rest. running() both empties
 * the pipe and reaps the child, so wait(), which polls it, keeps a child with much output from
 * blocking on a full pipe. A child that reads until its input ends needs closeInput() before
 * wait().
 */
#include "platform/win/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace osv::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // input open and never see its end; the copies made by dup2 lack the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_.reset(in[1]);
    out_.reset(out[0]);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

void ChildProcess::write(const std::string& text) {
    if (!in_) return;
    if (::write(in_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("write to child failed");
}

void ChildProcess::closeInput() {
    in_.reset();
}

// Reads what is there within the time (-1: wait); false at the end of output
// or when nothing came.
bool ChildProcess::fill(int timeoutMs) {
    if (!out_) return false;
    pollfd p{out_.get(), POLLIN, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) return true;
    if (rc <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n <= 0) {
        out_.reset();
        return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

void ChildProcess::drain(bool block) {
    while (fill(block ? -1 : 0)) {
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer comes first, so lines already read are still returned after the output has
        // ended.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // Leaving at zero also keeps a negative time from fill(), where poll would take it as no
        // limit.
        if (left.count() <= 0 || !out_) return std::nullopt;
        fill(static_cast<int>(left.count()));
    }
}

std::string ChildProcess::ask(const std::string& line) {
    send(line);
    return readLine().value_or("<no answer>");
}

const std::string& ChildProcess::output() {
    drain(false);
    return buffer_;
}

bool ChildProcess::running() {
    drain(false);
    if (status_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    // A child killed by SIGKILL (9) gives 137.
    if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return !status_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The last output may still be in the pipe after the exit; this reads until no process holds
    // the write end.
    drain(true);
    return status_;
}

void ChildProcess::kill(int signal) {
    // A set status_ means the child is reaped and its pid may be reused, so nothing is signalled.
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
    ChildProcess p(argv);
    if (!input.empty()) p.write(input);
    p.closeInput();
    // When time runs out the status becomes -1, and p's destructor kills the child on return.
    auto status = p.wait();
    RunResult r;
    r.status = status.value_or(-1);
    r.output = p.output();
    return r;
}

}  // namespace osv::testing
