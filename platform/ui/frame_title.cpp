/*
 * Builds window titles by adding a suffix to the base title only when there is something to tell
 * apart.
 */
#include "platform/ui/frame_title.h"

namespace osv::ui {

std::string frameTitle(std::string_view appTitle, std::string_view activeDocumentTitle) {
    std::string t(appTitle);
    if (!activeDocumentTitle.empty()) {
        t += " - ";
        t += activeDocumentTitle;
    }
    return t;
}

std::string childTitle(std::string_view documentTitle, std::size_t windowNumber, std::size_t windowCount) {
    std::string t(documentTitle);
    // Window 2 of 3 on "Map" reads "Map:2".
    if (windowCount > 1) t += ":" + std::to_string(windowNumber);
    return t;
}

}  // namespace osv::ui
