#include "platform/driver/socket_server.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

namespace osv::driver {

SocketServer::SocketServer(const std::vector<std::filesystem::path>& paths, Handler handler)
    : paths_(paths), handler_(std::move(handler)) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    for (const auto& p : paths_) listeners_.push_back(listenUnix(p));
}

SocketServer::~SocketServer() { stop(); }

void SocketServer::start() { acceptor_ = std::thread([this] { acceptLoop(); }); }

void SocketServer::acceptLoop() {
    std::vector<pollfd> fds;
    fds.push_back({wake_.get(), POLLIN, 0});
    for (const auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            UniqueFd fd(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd) continue;
            auto peer = peerCredentials(fd.get());
            if (!peer || (peer->uid != ::geteuid() && peer->uid != 0)) continue;
            std::lock_guard lock(mutex_);
            reapFinished();
            if (!accepting_) return;
            auto c = std::make_unique<Connection>();
            Connection* raw = c.get();
            c->fd = std::move(fd);
            c->thread = std::thread([this, raw, peer = *peer] {
                handler_(raw->fd.get(), peer);
                raw->done = true;
            });
            connections_.push_back(std::move(c));
        }
    }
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

void SocketServer::stopAccepting() {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
        accepting_ = false;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    listeners_.clear();
    for (const auto& p : paths_) ::unlink(p.c_str());
}

void SocketServer::stop() {
    stopAccepting();
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(connections_);
    }
    for (auto& c : all) ::shutdown(c->fd.get(), SHUT_RD);
    for (auto& c : all)
        if (c->thread.joinable()) c->thread.join();
}

}  // namespace osv::driver
