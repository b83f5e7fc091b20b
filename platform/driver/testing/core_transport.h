#pragma once
// The driver in the test's own process: a driver client whose calls reach a
// DriverCore directly, as if they came from a chosen process. Tests of the
// driver and of the programs that talk to it play the agent and the other
// programs each through such a client, with no service and no sockets.
#include <sys/types.h>

#include <memory>
#include <string_view>

#include "platform/driver/driver_core.h"
#include "security-library/driver-client/device_transport.h"

namespace osv::driver::testing {

// Calls reach the core as if they came from process `pid`. Every device
// name opens; a connection never breaks.
class CoreTransport : public DeviceTransport {
  public:
    CoreTransport(DriverCore& core, pid_t pid) : core_(core), pid_(pid) {}
    std::unique_ptr<DeviceChannel> open(std::string_view deviceName) override;

  private:
    DriverCore& core_;
    pid_t pid_;
};

}  // namespace osv::driver::testing
