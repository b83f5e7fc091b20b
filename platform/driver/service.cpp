#include "platform/driver/service.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/driver/device_names.h"
#include "platform/driver/fanotify_source.h"
#include "platform/driver/operation_limits.h"
#include "platform/driver/service_owner.h"
#include "platform/win/machine_root.h"
#include "platform/win/peer_trust.h"

namespace osv::driver {

Service::Service(bool verbose) : notifier_(verbose, /*deliver=*/true), core_(notifier_) {}

Service::~Service() {
    stop();
}

void Service::start() {
    // The sockets go where the root's owner (and only they) can reach them;
    // a root another user controls could hand our callers to a stranger.
    if (auto why = settleServiceOwner()) throw ServiceError(*why);
    core_.serveUser(servedUser());
    const auto lockPath = serviceLockPath();
    // Everything made in the root is made with its owner's rights.
    std::optional<AsServedUser> asOwner(std::in_place);
    lock_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_) throw ServiceError("cannot open " + lockPath.string() + ": " + std::strerror(errno));
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0)
        throw ServiceError("osvskd is already running for this machine root");
    try {
        devices_ = std::make_unique<SocketServer>(
            std::vector{*deviceSocketPath(kDeviceHvvxd), *deviceSocketPath(kDeviceOsvsk)},
            [this](int fd, const PeerCredentials& peer) { serveDevice(fd, peer); });
        control_ = std::make_unique<ControlServer>(core_, notifier_, [this] { requestStop(); });
        asOwner.reset();
        handToServedUser(lock_.get());
        // Named before anyone can ask.
        std::string names = control_->name();
        for (const auto& source : sources_) names += ", " + source->name();
        core_.setEventSources(std::move(names));
        control_->start(core_);
        for (const auto& path :
             {*deviceSocketPath(kDeviceHvvxd), *deviceSocketPath(kDeviceOsvsk), controlSocketPath()})
            handToServedUser(path);
        devices_->start();
        for (auto& source : sources_) source->start(core_);
    } catch (const std::system_error& e) {
        throw ServiceError(e.what());
    }
}

// One caller's connection to a device. A message that is not a request of
// the driver, or is larger than its operation's largest record, is answered
// with a failure and ends the connection: what follows it cannot be trusted
// to be in step.
void Service::serveDevice(int fd, const PeerCredentials& peer) {
    static const std::size_t kLargest = largestRequest();
    // What the caller left behind goes with its connection, however the
    // connection ends.
    struct Connected {
        DriverCore& core;
        pid_t pid;
        Connected(DriverCore& c, pid_t p) : core(c), pid(p) { core.connectionOpened(pid); }
        ~Connected() { core.connectionClosed(pid); }
    } connected(core_, peer.pid);
    const Bytes refused = IoReply{}.encode();
    Bytes body;
    for (;;) {
        const ReadResult got = readMessage(fd, body, kLargest, kRequestHeadSize, largestRequestOfHead);
        if (got == ReadResult::kClosed || got == ReadResult::kError) break;
        auto request =
            got == ReadResult::kMessage ? IoRequest::decode(body.data(), body.size()) : std::nullopt;
        if (!request) {
            writeMessage(fd, refused);
            break;
        }
        const IoReply reply = requestFits(*request) ? core_.handle(Caller{peer.pid}, *request) : IoReply{};
        if (!writeMessage(fd, reply.encode())) break;
    }
}

void Service::addEventSource(std::unique_ptr<EventSource> source) {
    sources_.push_back(std::move(source));
}

void Service::requestStop() {
    std::lock_guard lock(mutex_);
    stopRequestedFlag_ = true;
    stopRequested_.notify_all();
}

void Service::waitForStopRequest() {
    std::unique_lock lock(mutex_);
    stopRequested_.wait(lock, [&] { return stopRequestedFlag_; });
}

void Service::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // No new callers; then every waiting one is released with its answer
    // (the ready calls get the quit status) before the connections close.
    if (devices_) devices_->stopAccepting();
    if (control_) control_->stopAccepting();
    core_.stop();
    for (auto& source : sources_) source->stop();
    if (devices_) devices_->stop();
    if (control_) control_->stop();
    lock_.reset();
}

int runService(const ServiceOptions& options) {
    const bool verbose = options.verbose;
    // Signals are taken by one thread with sigwait, so every other thread
    // starts with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Service service(verbose);
    if (options.fanotify) {
        std::string whyNot;
        FanotifySource::Options fanotify;
        fanotify.verbose = verbose;
        if (auto source = FanotifySource::open(whyNot, fanotify))
            service.addEventSource(std::move(source));
        else
            std::fprintf(stderr,
                         "osvskd: %s; programs' opens are not held, file events come only from the control "
                         "interface\n",
                         whyNot.c_str());
    }
    try {
        service.start();
    } catch (const ServiceError& e) {
        std::fprintf(stderr, "osvskd: %s\n", e.what());
        return 1;
    }
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        service.requestStop();
    });
    if (verbose) std::fprintf(stderr, "osvskd: ready\n");
    service.waitForStopRequest();
    service.stop();
    // Wake the signal thread if the stop came through the control socket.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

}  // namespace osv::driver
