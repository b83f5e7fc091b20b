/*
 * Finds a main-window control's topic in kMainWindowHelp and loads the string of that number:
 * control 180 leads to 10330.
 */
#include "unlock-disk-builder/shell/help_table.h"

#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

std::string whatsThisText(std::uint32_t controlId) {
    auto topic = osv::ui::HelpTopics(kMainWindowHelp).topicFor(controlId);
    return topic ? loadString(*topic) : std::string();
}

}  // namespace osv::tobrinel
