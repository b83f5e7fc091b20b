#pragma once
// A program run by a test as a real child process: its standard input is a
// pipe the test writes (line by line, or all at once and then closed), its
// standard output is read line by line or collected whole.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/unique_fd.h"

namespace osv::testing {

class ChildProcess {
  public:
    // Starts argv[0] (a path) with the test's environment.
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    void write(const std::string& text);
    void send(const std::string& line) { write(line + "\n"); }
    void closeInput();

    // The next line of output, without its newline; nullopt at the end of the
    // output or when none comes in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends a line and returns the answer line.
    std::string ask(const std::string& line);
    // The output not taken by readLine (all of it once wait() has returned).
    const std::string& output();

    // True while the program runs.
    bool running();
    // Waits for the end: the exit status (128 + signal when killed), or
    // nullopt when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void kill(int signal = SIGKILL);

  private:
    bool fill(int timeoutMs);
    void drain(bool block);

    pid_t pid_ = -1;
    win::UniqueFd in_;
    win::UniqueFd out_;
    std::string buffer_;
    std::optional<int> status_;
};

// Runs a program to its end: exit status and standard output.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace osv::testing
