/*
 * Passes each request straight to the core on the calling thread, with the transport's pid as the
 * caller.
 */
#include "platform/driver/testing/core_transport.h"

namespace osv::driver::testing {

namespace {

class CoreChannel : public DeviceChannel {
  public:
    CoreChannel(DriverCore& core, pid_t pid) : core_(core), pid_(pid) {}
    std::optional<IoReply> call(const IoRequest& request) override {
        return core_.handle(Caller{pid_}, request);
    }

  private:
    // Not owned: the core must outlive the channel, while the transport that opened it need not.
    DriverCore& core_;
    pid_t pid_;
};

}  // namespace

std::unique_ptr<DeviceChannel> CoreTransport::open(std::string_view) {
    return std::make_unique<CoreChannel>(core_, pid_);
}

}  // namespace osv::driver::testing
