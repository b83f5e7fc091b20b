#pragma once
// Where the library asks its questions: in dialogs on a display, on the
// controlling terminal, or nowhere.
#include <optional>
#include <string_view>

#include "platform/monitor/monitor.h"

namespace osv::monitor {

enum class PromptPlace { Dialog, Terminal, Nowhere };

// Dialogs need a widget application on a platform that shows windows to a
// person (Qt's offscreen and minimal platforms show them to nobody); else
// the terminal when there is one.
PromptPlace choosePromptPlace(bool widgetApplication, std::string_view platformName, bool terminal);

// The place for this process now.
PromptPlace currentPromptPlace();

// Makes every later call ask in `place` whatever the process has (tests drive
// the dialogs on the offscreen platform); nullopt goes back to choosing.
MONITOR_API void setPromptPlaceOverride(std::optional<PromptPlace> place);

}  // namespace osv::monitor
