#pragma once
// How the driver client reaches the driver: a device opened by name, over
// which control calls travel one at a time. The real transport connects to
// osvskd's sockets; tests put a fake in its place.
#include <memory>
#include <optional>
#include <string_view>

#include "platform/driver/protocol.h"

namespace osv::driver {

class DeviceChannel {
  public:
    virtual ~DeviceChannel() = default;
    // One control call. Nothing when the connection broke: the call failed.
    // May block as long as the driver holds the call.
    virtual std::optional<IoReply> call(const IoRequest& request) = 0;
};

class DeviceTransport {
  public:
    virtual ~DeviceTransport() = default;
    // A new connection to the device, or nothing when it cannot be opened.
    virtual std::unique_ptr<DeviceChannel> open(std::string_view deviceName) = 0;
};

// Connects to osvskd's device sockets in the current machine root.
std::shared_ptr<DeviceTransport> makeSocketTransport();

}  // namespace osv::driver
