/*
 * Loads the library's texts by number and shows errors with them.
 */
#include "audit-log-library/library_strings.h"

#include <cstddef>
#include <string_view>

#include "platform/win/message_box.h"

extern const char trelmarkStringsText[];
extern const std::size_t trelmarkStringsTextSize;

namespace osv::trelmark {

const win::StringTable& libraryStrings() {
    // Built on the first call, once even when threads race for it, and then shared by every
    // caller.
    static const win::StringTable table(std::string_view(trelmarkStringsText, trelmarkStringsTextSize));
    return table;
}

void showAuditError(std::uint32_t textId) {
    win::messageBox(libraryStrings().load(textId), libraryStrings().load(kErrorCaption), win::kMbOk);
}

}  // namespace osv::trelmark
