/*
 * Loads both texts from one string table and hands them to the platform's message box.
 */
#include "platform/ui/message_by_id.h"

namespace osv::ui {

int messageBoxById(const win::StringTable& strings, std::uint32_t textId, std::uint32_t captionId,
                   std::uint32_t style, std::uint32_t owner) {
    return win::messageBox(strings.load(textId), strings.load(captionId), style, owner);
}

}  // namespace osv::ui
