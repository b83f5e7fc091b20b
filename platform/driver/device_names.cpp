/*
 * Maps the driver's device names, its control interface and its lock file to paths in the run
 * folder; the machine root is asked on each call, so no path is kept here.
 */
#include "platform/driver/device_names.h"

#include "platform/win/machine_root.h"

namespace osv::driver {

std::optional<std::filesystem::path> deviceSocketPath(std::string_view deviceName) {
    const auto run = win::MachineRoot::current().runDir();
    if (deviceName == kDeviceHvvxd) return run / "hvvxd.sock";
    if (deviceName == kDeviceOsvsk) return run / "osvsk.sock";
    return std::nullopt;
}

std::filesystem::path controlSocketPath() {
    return win::MachineRoot::current().runDir() / "osvskd.sock";
}

std::filesystem::path serviceLockPath() {
    return win::MachineRoot::current().runDir() / "osvskd.lock";
}

}  // namespace osv::driver
