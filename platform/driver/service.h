#pragma once
// osvskd: the driver stand-in for one machine root. It answers on the device
// sockets that stand for "\\.\HVVXD" and "\\.\OSVSK" and on its control
// socket, all in the root's run folder, and keeps one running copy per root.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/driver/control_server.h"
#include "platform/driver/driver_core.h"
#include "platform/driver/socket_server.h"
#include "platform/driver/window_notifier.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

class ServiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Service {
  public:
    explicit Service(bool verbose = false);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Another source of file events (the control socket is always one);
    // before start().
    void addEventSource(std::unique_ptr<EventSource> source);
    // Checks that the machine root is this user's (or root's) and closed to
    // others, takes the root's single-copy lock, opens the sockets and starts
    // the event sources; throws ServiceError when the root is refused,
    // another copy runs or a socket cannot be made.
    void start();
    // Asks the service to stop; returns at once. Safe from any thread.
    void requestStop();
    void waitForStopRequest();
    // Stops taking calls, releases every waiting caller (the agent's ready
    // calls with the quit status), and removes the sockets.
    void stop();

    DriverCore& core() { return core_; }

  private:
    void serveDevice(int fd, const PeerCredentials& peer);

    RecordingNotifier notifier_;
    DriverCore core_;
    UniqueFd lock_;
    std::unique_ptr<SocketServer> devices_;
    std::unique_ptr<ControlServer> control_;
    std::vector<std::unique_ptr<EventSource>> sources_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopRequestedFlag_ = false;
    bool stopped_ = false;
};

struct ServiceOptions {
    bool verbose = false;
    // Hold programs' opens of the registered folders through the kernel's
    // file watcher, when osvskd may (CAP_SYS_ADMIN).
    bool fanotify = true;
};

// The program: runs the service until SIGTERM, SIGINT or `osvskd ctl stop`.
int runService(const ServiceOptions& options);

}  // namespace osv::driver
