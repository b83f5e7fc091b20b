/*
 * Runs the service program as a child process and drives its ctl command. Construction returns
 * only once the service answers a control client, so a test can call it at once. Destruction ends
 * a service that still runs, and ctl calls are separate processes of the same program.
 */
#include "platform/driver/testing/service_process.h"

#include <signal.h>

#include <cstdlib>

#include <stdexcept>
#include <thread>

#include "platform/driver/control_client.h"

namespace osv::driver::testing {

std::string ServiceProcess::programPath() {
    return OSV_OSVSKD_PATH;
}

namespace {
std::vector<std::string> serviceCommand(bool fanotify) {
    std::vector<std::string> argv{ServiceProcess::programPath()};
    if (!fanotify) argv.push_back("--no-fanotify");
    // Every fanotify decision on standard error, for chasing a race.
    if (const char* verbose = std::getenv("OSV_OSVSKD_VERBOSE"); verbose && *verbose)
        argv.push_back("--verbose");
    return argv;
}
}  // namespace

ServiceProcess::ServiceProcess(bool fanotify)
    : process_(std::make_unique<ChildProcess>(serviceCommand(fanotify))) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ControlClient::serviceAnswers()) {
        // A service that has already exited fails the test at once instead of using up the 20
        // seconds. The throw still destroys process_, though not through ~ServiceProcess.
        if (!process_->running() || std::chrono::steady_clock::now() > end)
            throw std::runtime_error("osvskd did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ServiceProcess::~ServiceProcess() {
    if (process_->running()) terminate();
}

int ServiceProcess::terminate() {
    process_->kill(SIGTERM);
    auto status = process_->wait(std::chrono::seconds(20));
    // No status means that SIGTERM did not end it in time, so SIGKILL follows, which a process
    // cannot catch or ignore. The result is -1 if even then no status comes.
    if (!status) {
        process_->kill(SIGKILL);
        status = process_->wait();
    }
    return status.value_or(-1);
}

std::optional<int> ServiceProcess::wait(std::chrono::milliseconds limit) {
    return process_->wait(limit);
}

RunResult ctl(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{ServiceProcess::programPath(), "ctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

std::unique_ptr<ChildProcess> startCtl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ServiceProcess::programPath(), "ctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = std::make_unique<ChildProcess>(argv);
    // With its input closed, a command that reads standard input meets the end of it instead of
    // waiting for the test.
    p->closeInput();
    return p;
}

}  // namespace osv::driver::testing
