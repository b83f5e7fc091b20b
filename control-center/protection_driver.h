#pragma once
// What the file-protection pages ask of the driver, as one interface: the
// program binds it to the control center's own copy of the driver client
// (makeDriverClient), logic tests give it a fake.
#include <cstdint>
#include <memory>
#include <string>

namespace osv::mirka {

// One pending file or one protected folder: the driver's two paths.
struct DriverPathPair {
    std::string first;
    std::string second;
};

class ProtectionDriver {
  public:
    virtual ~ProtectionDriver() = default;
    virtual bool setQuivaneDelay(std::uint32_t seconds) = 0;
    // Entry `index` of the driver's list; false past the end (or on failure).
    virtual bool enumFileObject(std::uint32_t index, DriverPathPair& entry) = 0;
    virtual bool enumQuivaneFolder(std::uint32_t index, DriverPathPair& folder) = 0;
    // Asks for a scan of the folders; the driver posts `command` to the window
    // endpoint `window` when it is done.
    virtual bool quivaneScan(std::uint32_t window, std::uint32_t command) = 0;
    virtual bool setReloadFlag() = 0;
};

// The SK functions of the control center's own driver client.
std::unique_ptr<ProtectionDriver> makeDriverClient();

}  // namespace osv::mirka
