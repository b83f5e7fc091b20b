/*
 * Decides from its arguments alone, so it can be tested without a display: a visible dialog wins
 * over a terminal, and a terminal over nowhere.
 */
#include "platform/monitor/prompt_place.h"

namespace osv::monitor {

PromptPlace choosePromptPlace(bool widgetApplication, std::string_view platformName, bool terminal) {
    const bool seen =
        platformName != "offscreen" && platformName != "minimal" && platformName != "minimalegl";
    if (widgetApplication && seen) return PromptPlace::Dialog;
    return terminal ? PromptPlace::Terminal : PromptPlace::Nowhere;
}

}  // namespace osv::monitor
