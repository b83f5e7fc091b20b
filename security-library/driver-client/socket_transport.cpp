#include "platform/driver/device_names.h"
#include "platform/driver/operation_limits.h"
#include "platform/driver/socket_io.h"
#include "platform/win/peer_trust.h"
#include "security-library/driver-client/device_transport.h"

namespace osv::driver {

namespace {

class SocketChannel : public DeviceChannel {
  public:
    explicit SocketChannel(UniqueFd fd) : fd_(std::move(fd)) {}

    std::optional<IoReply> call(const IoRequest& request) override {
        if (!fd_ || !writeMessage(fd_.get(), request.encode())) return fail();
        // An answer can be no larger than the operation's largest record
        // allows; a larger announcement is refused before anything is
        // allocated for it.
        Bytes body;
        if (readMessage(fd_.get(), body, largestReply(request)) != ReadResult::kMessage) return fail();
        auto reply = IoReply::decode(body.data(), body.size());
        if (!reply) return fail();
        return reply;
    }

  private:
    // A connection that broke once is not trusted again: the answer to the
    // call in flight may still arrive and would be taken for the next one.
    std::optional<IoReply> fail() {
        fd_.reset();
        return std::nullopt;
    }

    UniqueFd fd_;
};

class SocketTransport : public DeviceTransport {
  public:
    // A device whose listener is not the machine root's owner (or root) is
    // not opened: nothing of the caller's goes to a stranger.
    std::unique_ptr<DeviceChannel> open(std::string_view deviceName) override {
        auto path = deviceSocketPath(deviceName);
        if (!path) return nullptr;
        UniqueFd fd = win::connectTrusted(*path);
        if (!fd) return nullptr;
        return std::make_unique<SocketChannel>(std::move(fd));
    }
};

}  // namespace

std::shared_ptr<DeviceTransport> makeSocketTransport() {
    return std::make_shared<SocketTransport>();
}

}  // namespace osv::driver
