#pragma once
// osvskd from the build tree, started for the test's machine root (set
// OSTRIVAL_ROOT first, e.g. with osv::testing::TempRoot) and stopped at the
// end of the test.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/testing/child_process.h"

namespace osv::driver::testing {

using osv::testing::ChildProcess;
using osv::testing::run;
using osv::testing::RunResult;

class ServiceProcess {
  public:
    // Starts the service and waits until it answers; throws when it does not.
    // Programs' opens are held through fanotify only when asked for (and
    // the test runs as root): tests that play programs through the control
    // interface must not have their own file work held too.
    explicit ServiceProcess(bool fanotify = false);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return process_->pid(); }
    // SIGTERM, then waits; the exit status.
    int terminate();
    // Waits for the service to end by itself: the exit status, or nothing
    // when it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);

    // The program in the build tree.
    static std::string programPath();

  private:
    std::unique_ptr<ChildProcess> process_;
};

// `osvskd ctl ARGS...` as a separate program, to its end.
RunResult ctl(const std::vector<std::string>& args, const std::string& input = {});
// The same, started and left running (for a call the driver holds).
std::unique_ptr<ChildProcess> startCtl(const std::vector<std::string>& args);

}  // namespace osv::driver::testing
