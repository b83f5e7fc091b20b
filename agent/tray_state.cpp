/*
 * Holds the tray's decisions as functions of plain values, apart from GetAgentStatus, which takes
 * its input from the agent's flags and the driver. The resulting status feeds trayLook for the
 * picture and tip and trayMenu for the items, while OnTrayNotify maps a mouse message to an action
 * that the caller carries out.
 */
#include "agent/tray_state.h"

#include "agent/agent_flags.h"
#include "agent/agent_ids.h"
#include "agent/agent_texts.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::korvid {

std::uint32_t agentStatus(bool verifyRunning, const std::function<bool(std::uint32_t*)>& driverStatus) {
    // A running recovery or verify pass outranks the driver, which is then not asked.
    if (verifyRunning) return kStatusChecking;
    std::uint32_t status = 0;
    if (!driverStatus(&status)) return kStatusUnknown;
    return status;
}

std::uint32_t GetAgentStatus() {
    return agentStatus(agentFlags().verifyRunning,
                       [](std::uint32_t* status) { return SKQueryStatus(status) == 0; });
}

std::string cutOnCharacter(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte to be dropped. With 62 ASCII bytes followed by a two-byte
    // character and a limit of 63, text[63] is a continuation byte, so the cut moves back to 62
    // and the whole character goes.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

TrayLook trayLook(bool loggedOn, std::uint32_t status, bool autoDecrypt) {
    if (!loggedOn) return {103, cutOnCharacter(agentText(text::kNobody), kTipMaxBytes)};
    std::uint32_t icon = 103;
    std::uint32_t statusText = text::kChecking;
    switch (status) {
        case kStatusSecured:
            icon = 100;
            statusText = text::kSecured;
            break;
        case kStatusAwaiting:
            icon = 101;
            statusText = text::kAwaiting;
            break;
        case kStatusReencrypting:
            icon = 102;
            statusText = text::kReencrypting;
            break;
        // Checking, an unanswered driver and an unlisted status all keep icon 103 and the checking
        // text.
        default:
            break;
    }
    const std::string tip = agentText(autoDecrypt ? text::kDecryptOn : text::kDecryptOff) +
                            agentText(text::kJoin) + agentText(statusText);
    return {icon, cutOnCharacter(tip, kTipMaxBytes)};
}

std::vector<TrayMenuItem> trayMenu(bool loggedOn, bool autoDecrypt, std::uint32_t status) {
    std::vector<TrayMenuItem> items{{text::kOpen, cmd::kOpenControlCenter}};
    if (!loggedOn) return items;
    if (autoDecrypt)
        items.push_back({text::kOverrideDecrypt, cmd::kOverrideDecrypt});
    else
        items.push_back({text::kResumeDecrypt, cmd::kResumeDecrypt});
    if (status == kStatusAwaiting || status == kStatusReencrypting)
        items.push_back({text::kLockAll, cmd::kLockAll});
    items.push_back({text::kVerify, cmd::kVerify});
    return items;
}

TrayAnswer OnTrayNotify(std::uint32_t iconId, std::uint32_t mouseMessage, bool windowEnabled) {
    // A double click is accepted whatever the icon number and even while a box is open; only the
    // right click looks at those.
    if (mouseMessage == kLeftDoubleClick) return {TrayAction::OpenControlCenter, 1};
    if (mouseMessage == kRightButtonDown) {
        if (iconId != kTrayIconId) return {TrayAction::None, 1};
        return {windowEnabled ? TrayAction::OpenMenu : TrayAction::Beep, 1};
    }
    // A result of 0 marks a message that is not handled here; the handled ones answer 1.
    return {TrayAction::None, 0};
}

}  // namespace osv::korvid
