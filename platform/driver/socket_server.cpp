#include "platform/driver/socket_server.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/driver/service_owner.h"
#include "platform/win/peer_trust.h"

namespace osv::driver {

namespace {

void signal(const UniqueFd& eventFd) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd.get(), &one, sizeof one);
}

void drain(const UniqueFd& eventFd) {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(eventFd.get(), &count, sizeof count);
}

UniqueFd makeEventFd() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

// Failures of accept that concern only the one connection. Any other (no
// descriptors or memory left, above all) leaves the listener readable, so
// retrying at once would spin.
bool passing(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO;
}

}  // namespace

SocketServer::SocketServer(const std::vector<std::filesystem::path>& paths, Handler handler)
    : paths_(paths), handler_(std::move(handler)), wake_(makeEventFd()), reaped_(makeEventFd()) {
    for (const auto& p : paths_) listeners_.push_back(listenUnix(p));
}

SocketServer::~SocketServer() {
    stop();
}

void SocketServer::start() {
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void SocketServer::acceptLoop() {
    bool backOff = false;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wake_.get(), POLLIN, 0});
        fds.push_back({reaped_.get(), POLLIN, 0});
        // While backing off the listeners are not watched: they stay
        // readable, and the connections wait in their backlog.
        if (!backOff)
            for (const auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
        const int timeout = backOff ? static_cast<int>(kAcceptBackoff.count()) : -1;
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            backOff = true;  // never spin, whatever went wrong
            continue;
        }
        if (fds[0].revents) return;
        if (fds[1].revents) {
            drain(reaped_);
            std::lock_guard lock(mutex_);
            reapFinished();
        }
        if (backOff && n == 0) backOff = false;          // rested: try again
        if (backOff && fds[1].revents) backOff = false;  // a descriptor came free
        for (std::size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents) acceptOne(fds[i].fd, backOff);
    }
}

void SocketServer::acceptOne(int listener, bool& backOff) {
    UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
        if (!passing(errno)) backOff = true;
        return;
    }
    auto peer = peerCredentials(fd.get());
    if (!peer || !serviceMayCall(peer->uid)) return;
    setWriteTimeout(fd.get(), kWriteTimeout);
    std::lock_guard lock(mutex_);
    reapFinished();
    if (!accepting_) return;
    auto c = std::make_unique<Connection>();
    Connection* raw = c.get();
    c->fd = std::move(fd);
    try {
        c->thread = std::thread([this, raw, peer = *peer] { serve(raw, peer); });
    } catch (const std::system_error&) {
        backOff = true;  // no thread to be had: the caller sees its connection close
        return;
    }
    connections_.push_back(std::move(c));
}

void SocketServer::serve(Connection* c, const PeerCredentials& peer) {
    try {
        handler_(c->fd.get(), peer);
    } catch (const std::exception&) {
        // The caller sees its connection close, as it would had we died;
        // the service and its other callers go on.
    }
    {
        std::lock_guard lock(mutex_);
        c->fd.reset();
        c->done = true;
    }
    finished_.notify_all();
    signal(reaped_);
}

void SocketServer::reapFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void SocketServer::shutdownLive(int how) {
    for (auto& c : connections_)
        if (!c->done && c->fd) ::shutdown(c->fd.get(), how);
}

void SocketServer::stopAccepting() {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
        accepting_ = false;
    }
    signal(wake_);
    if (acceptor_.joinable()) acceptor_.join();
    listeners_.clear();
    const AsServedUser asOwner;
    for (const auto& p : paths_) ::unlink(p.c_str());
}

void SocketServer::stop() {
    stopAccepting();
    std::unique_lock lock(mutex_);
    auto allDone = [&] {
        return std::all_of(connections_.begin(), connections_.end(), [](const auto& c) { return c->done; });
    };
    shutdownLive(SHUT_RD);
    if (!finished_.wait_for(lock, kStopGrace, allDone)) shutdownLive(SHUT_RDWR);
    finished_.wait(lock, allDone);
    reapFinished();
}

}  // namespace osv::driver
