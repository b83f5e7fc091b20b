#pragma once
// The control socket: file events on behalf of programs (the event source of
// today; the file-access watcher will be another), and the requests of the
// command-line client and the test API.
#include <functional>
#include <memory>

#include "platform/driver/driver_core.h"
#include "platform/driver/file_events.h"
#include "platform/driver/socket_server.h"
#include "platform/driver/window_notifier.h"

namespace osv::driver {

class ControlServer : public EventSource {
  public:
    ControlServer(DriverCore& core, const RecordingNotifier& notifier, std::function<void()> requestStop);
    ~ControlServer() override;

    // Binds the control socket (throws std::system_error) and serves.
    void start(FileEventSink& sink) override;
    void stopAccepting();
    void stop() override;
    std::string name() const override { return "control"; }

    // The reply to one request's body from the peer, as the socket sends it
    // back. File events go to the sink given to start(), or to the core
    // before it was started.
    Bytes answer(const Bytes& body, const PeerCredentials& peer);

  private:
    void serve(int fd, const PeerCredentials& peer);

    DriverCore& core_;
    const RecordingNotifier& notifier_;
    std::function<void()> requestStop_;
    FileEventSink* sink_;
    std::unique_ptr<SocketServer> server_;
};

}  // namespace osv::driver
