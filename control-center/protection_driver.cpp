/*
 * Forwards the file-protection requests to the SK functions, whose zero for success becomes true.
 * Paths come back in fixed, zero-filled buffers and are copied into strings up to their first
 * zero. The client keeps no state, so a caller lists entries by raising the index until a call
 * answers false.
 */
#include "control-center/protection_driver.h"

#include <array>
#include <cstring>

#include "security-library/driver-client/sk_functions.h"

namespace osv::mirka {

namespace {

constexpr std::size_t kPathRoom = 261;

std::string textOf(const std::array<char, kPathRoom>& buffer) {
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

class DriverClient : public ProtectionDriver {
  public:
    bool setQuivaneDelay(std::uint32_t seconds) override { return SKSetQuivaneDelay(seconds) == 0; }
    bool enumFileObject(std::uint32_t index, DriverPathPair& entry) override {
        // 260 bytes each as the driver fills them; the last byte stays a terminator.
        std::array<char, kPathRoom> first{}, second{};
        // On failure the caller's entry keeps its previous content.
        if (SKEnumFileObject(first.data(), second.data(), index) != 0) return false;
        entry = {textOf(first), textOf(second)};
        return true;
    }
    bool enumQuivaneFolder(std::uint32_t index, DriverPathPair& folder) override {
        // One byte larger than the room told to the driver: it may fill 261 bytes, and the 262nd
        // stays zero.
        std::array<char, kPathRoom + 1> first{}, second{};
        if (SKEnumQuivaneFolder(index, first.data(), second.data(), static_cast<std::uint32_t>(kPathRoom)) !=
            0)
            return false;
        folder = {std::string(first.data(), strnlen(first.data(), kPathRoom)),
                  std::string(second.data(), strnlen(second.data(), kPathRoom))};
        return true;
    }
    bool quivaneScan(std::uint32_t window, std::uint32_t command) override {
        return SKQuivaneScan(window, command) == 0;
    }
    bool setReloadFlag() override { return SKSetReloadFlag() == 0; }
};

}  // namespace

std::unique_ptr<ProtectionDriver> makeDriverClient() {
    return std::make_unique<DriverClient>();
}

}  // namespace osv::mirka
