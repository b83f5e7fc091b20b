#pragma once
// Where the driver's devices and its control interface live: sockets in the
// machine root's run folder.
//   "\\.\HVVXD" -> run/hvvxd.sock
//   "\\.\OSVSK" -> run/osvsk.sock
//   control     -> run/osvskd.sock
//   single copy -> run/osvskd.lock
#include <filesystem>
#include <optional>
#include <string_view>

namespace osv::driver {

inline constexpr std::string_view kDeviceHvvxd = "\\\\.\\HVVXD";
inline constexpr std::string_view kDeviceOsvsk = "\\\\.\\OSVSK";

// The socket of a device name; nothing for a name that is not the driver's.
std::optional<std::filesystem::path> deviceSocketPath(std::string_view deviceName);
std::filesystem::path controlSocketPath();
std::filesystem::path serviceLockPath();

}  // namespace osv::driver
