#pragma once
// Listens on Unix sockets and serves each connection on its own thread, so
// that a call that blocks (a "ready" call, a held program) ties up only its
// own connection. Callers of another user are turned away: the sockets live
// in a folder of mode 0700 already, and the check keeps it so if the folder
// is ever opened up.
//
// Descriptors. A connection's descriptor is closed the moment its handler
// returns. When the process runs out of descriptors the acceptor stops
// taking connections for a while (or until one ends) instead of spinning on
// a listener that stays readable, so the service recovers once callers go.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/driver/socket_io.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

class SocketServer {
  public:
    using Handler = std::function<void(int fd, const PeerCredentials& peer)>;

    // A reply that the caller does not take within this time ends its
    // connection.
    static constexpr std::chrono::milliseconds kWriteTimeout{10000};
    // How long stop() lets handlers finish the answers they are writing
    // before it cuts their connections both ways.
    static constexpr std::chrono::milliseconds kStopGrace{2000};
    // How long the acceptor rests after accept failed for want of
    // descriptors or memory.
    static constexpr std::chrono::milliseconds kAcceptBackoff{100};

    // Binds the sockets now (throws std::system_error); serves after start().
    SocketServer(const std::vector<std::filesystem::path>& paths, Handler handler);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    void start();
    // Stops accepting and removes the socket files.
    void stopAccepting();
    // Ends every connection's reading side (answers still go out), gives the
    // handlers a moment to finish, then cuts what is left both ways (a caller
    // that stopped reading cannot hold the stop up) and waits for the
    // threads. Handlers blocked elsewhere must be released first.
    void stop();

  private:
    struct Connection {
        UniqueFd fd;  // closed by the connection's own thread when it ends
        std::thread thread;
        bool done = false;
    };

    void acceptLoop();
    void acceptOne(int listener, bool& backOff);
    void serve(Connection* c, const PeerCredentials& peer);
    void reapFinished();         // with mutex_ held
    void shutdownLive(int how);  // with mutex_ held

    std::vector<std::filesystem::path> paths_;
    std::vector<UniqueFd> listeners_;
    Handler handler_;
    UniqueFd wake_;    // eventfd: stop accepting
    UniqueFd reaped_;  // eventfd: a connection ended
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::list<std::unique_ptr<Connection>> connections_;
    bool accepting_ = true;
};

}  // namespace osv::driver
