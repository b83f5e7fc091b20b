#pragma once
// The client of osvskd's control socket: what `osvskd ctl` runs, and the
// test API through which tests play the programs that use files, the boot
// lock and the user at the keyboard. Each call is its own connection, so
// calls from several threads (one held open while another goes on) are fine.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/driver/driver_core.h"
#include "platform/driver/file_events.h"
#include "platform/driver/window_notifier.h"

namespace osv::driver {

class ControlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ControlClient {
  public:
    // Every call throws ControlError when the service does not answer or
    // refuses the request, and, before anything is sent, when the machine
    // root or the control socket's listener is another user's.
    Verdict open(const std::string& path, const std::string& program = {}) const;
    void close(const std::string& path) const;
    Verdict rename(const std::string& from, const std::string& to) const;
    Verdict copy(const std::string& from, const std::string& to) const;
    Verdict remove(const std::string& path) const;
    DriverSnapshot status() const;
    void setBootLock(std::string_view name, std::string_view password, bool oneTimeResponse) const;
    void addActivity(std::uint32_t count) const;
    std::vector<WindowPost> notifications() const;
    StreamOutcome stream(const StreamQuestion& question) const;
    void stop() const;

    // Whether a service answers on the control socket of the machine root.
    static bool serviceAnswers();
};

}  // namespace osv::driver
