/*
 * Finds texts by number in a string table that is built once, at the first lookup, from the text
 * linked into the library.
 */
#include "platform/monitor/monitor_texts.h"

#include "platform/win/string_table.h"

#include <cstddef>

extern const char monitorStringsText[];
extern const std::size_t monitorStringsTextSize;

namespace osv::monitor {

namespace {

const win::StringTable& table() {
    static const win::StringTable strings(std::string_view(monitorStringsText, monitorStringsTextSize));
    return strings;
}

}  // namespace

std::string text(TextId id) {
    return table().load(id);
}

std::string text(TextId id, std::string_view value) {
    std::string out = text(id);
    // "%s" is tried first and one mark at most is filled; stopping there keeps a "%u" inside
    // `value` as it is.
    for (const char* mark : {"%s", "%u"}) {
        if (auto at = out.find(mark); at != std::string::npos) {
            out.replace(at, 2, value);
            break;
        }
    }
    return out;
}

}  // namespace osv::monitor
