/*
 * Loads the viewer's texts by number from the string table built into the program, and shows
 * message boxes whose text and caption both come from it.
 */
#include "audit-viewer/viewer_strings.h"

#include <cstddef>
#include <string_view>

#include "platform/win/message_box.h"

extern const char tesslorStringsText[];
extern const std::size_t tesslorStringsTextSize;

namespace osv::tesslor {

const win::StringTable& viewerStrings() {
    // Built on the first call and kept for the run.
    static const win::StringTable table(std::string_view(tesslorStringsText, tesslorStringsTextSize));
    return table;
}

std::string loadString(std::uint32_t id) {
    return viewerStrings().load(id);
}

int viewerMessage(std::uint32_t textId, std::uint32_t captionId, std::uint32_t style) {
    return win::messageBox(loadString(textId), loadString(captionId), style);
}

}  // namespace osv::tesslor
