#pragma once
// A program started by a test: its standard input is a pipe the test writes
// (or closes), its standard output is collected.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace osv::driver::testing {

class ChildProcess {
public:
    // Starts argv[0] (a path) with the test's environment.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& text);
    void closeInput();
    // True while the program runs (it has not exited).
    bool running();
    // Waits for the end; the exit status (128 + signal when killed), or
    // nothing when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything the program wrote to standard output (complete after wait).
    const std::string& output();
    void kill(int signal);

private:
    void drain(bool block);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
    std::optional<int> status_;
};

// Runs a program to its end: exit status and standard output.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace osv::driver::testing
