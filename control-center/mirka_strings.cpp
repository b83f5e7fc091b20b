/*
 * Looks up the program's texts by id in a table built from embedded data, and shows them in
 * message boxes.
 */
#include "control-center/mirka_strings.h"

#include <cstddef>
#include <string_view>

extern const char mirkaStringsText[];
extern const std::size_t mirkaStringsTextSize;

namespace osv::mirka {

const win::StringTable& mirkaStrings() {
    // A function-local static: the table is built once, on the first call, and shared afterwards.
    static const win::StringTable table(std::string_view(mirkaStringsText, mirkaStringsTextSize));
    return table;
}

std::string loadString(std::uint32_t id) {
    return mirkaStrings().load(id);
}

int ShowMessageById(std::uint32_t stringId, std::uint32_t owner) {
    const std::uint32_t buttons = stringId == kMsgClearLogWarning ? win::kMbOkCancel : win::kMbOk;
    return win::messageBox(loadString(stringId), loadString(kStrCaption), buttons | win::kMbIconExclamation,
                           owner);
}

}  // namespace osv::mirka
