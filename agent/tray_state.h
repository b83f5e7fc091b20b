#pragma once
// What the tray shows and offers, decided from the agent's state: the
// agent's status, the icon and tip for it, the menu items, and what a mouse
// message on the icon asks for.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace osv::korvid {

// 0 all secured, 1 awaiting re-encryption, 2 re-encrypting, 3 checking (also
// while the agent's own recovery or verify pass runs), 4 the driver did not
// answer.
inline constexpr std::uint32_t kStatusSecured = 0;
inline constexpr std::uint32_t kStatusAwaiting = 1;
inline constexpr std::uint32_t kStatusReencrypting = 2;
inline constexpr std::uint32_t kStatusChecking = 3;
inline constexpr std::uint32_t kStatusUnknown = 4;

// The status from the verify flag and the driver (`driverStatus` false when
// the driver did not answer).
std::uint32_t agentStatus(bool verifyRunning, const std::function<bool(std::uint32_t*)>& driverStatus);
// The agent's status from its flags and the driver.
std::uint32_t GetAgentStatus();

// A tip holds at most this many bytes.
inline constexpr std::size_t kTipMaxBytes = 63;

struct TrayLook {
    std::uint32_t icon = 0;  // 100-103
    std::string tip;
};
TrayLook trayLook(bool loggedOn, std::uint32_t status, bool autoDecrypt);

// The text cut to at most `maxBytes` bytes, never inside a UTF-8 character.
std::string cutOnCharacter(const std::string& text, std::size_t maxBytes);

struct TrayMenuItem {
    std::uint32_t text = 0;     // string number
    std::uint32_t command = 0;  // the WM_COMMAND id it sends
};
std::vector<TrayMenuItem> trayMenu(bool loggedOn, bool autoDecrypt, std::uint32_t status);

// Mouse messages of the icon.
inline constexpr std::uint32_t kTrayIconId = 200;
inline constexpr std::uint32_t kLeftDoubleClick = 0x0203;
inline constexpr std::uint32_t kRightButtonDown = 0x0204;

enum class TrayAction { None, OpenControlCenter, OpenMenu, Beep };
struct TrayAnswer {
    TrayAction action = TrayAction::None;
    int result = 0;
};
TrayAnswer OnTrayNotify(std::uint32_t iconId, std::uint32_t mouseMessage, bool windowEnabled);

}  // namespace osv::korvid
