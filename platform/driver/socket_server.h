#pragma once
// Listens on Unix sockets and serves each connection on its own thread, so
// that a call that blocks (a "ready" call, a held program) ties up only its
// own connection. Callers of another user are turned away: the sockets live
// in a folder of mode 0700 already, and the check keeps it so if the folder
// is ever opened up.
#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/driver/socket_io.h"
#include "platform/driver/unique_fd.h"

namespace osv::driver {

class SocketServer {
public:
    using Handler = std::function<void(int fd, const PeerCredentials& peer)>;

    // Binds the sockets now (throws std::system_error); serves after start().
    SocketServer(const std::vector<std::filesystem::path>& paths, Handler handler);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    void start();
    // Stops accepting and removes the socket files.
    void stopAccepting();
    // Ends every connection's reading side (answers still go out), then
    // waits for their threads. Handlers blocked elsewhere must be released
    // first.
    void stop();

private:
    struct Connection {
        UniqueFd fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void reapFinished();

    std::vector<std::filesystem::path> paths_;
    std::vector<UniqueFd> listeners_;
    Handler handler_;
    UniqueFd wake_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    bool accepting_ = true;
};

}  // namespace osv::driver
