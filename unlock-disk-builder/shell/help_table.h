#pragma once
// What's This help of the main window: each control's topic, and the short
// text shown for it.
#include <cstdint>
#include <span>
#include <string>

#include "platform/ui/help_topics.h"

namespace osv::tobrinel {

inline constexpr osv::ui::HelpPair kMainWindowHelp[] = {
    {101, 10260}, {180, 10330}, {163, 10280}, {1, 10290}, {118, 10300}, {9, 10310}, {2, 10320},
};
// The main window's own topic (its Help button).
inline constexpr std::uint32_t kMainWindowTopic = 10260;
// The system-menu commands, which live in the window's context menu.
inline constexpr std::uint32_t kStrAbout = 1096;
inline constexpr std::uint32_t kStrWhatsThis = 1148;
inline constexpr std::uint32_t kCmdHelpnook = 199;

// The text of a control's What's This topic; "" when it has none.
std::string whatsThisText(std::uint32_t controlId);

}  // namespace osv::tobrinel
