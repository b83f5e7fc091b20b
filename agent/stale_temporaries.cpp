/*
 * Finds leftover temporaries by name, overwrites each one's content and then removes it, without
 * entering subfolders.
 */
#include "agent/stale_temporaries.h"

#include <filesystem>
#include <system_error>

#include "platform/win/text.h"
#include "security-library/protection/wipe.h"

namespace osv::korvid {

bool isStaleTemporaryName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() < 4) return false;
    const std::string_view start = name.substr(0, 4);
    return (win::equalsNoCase(start, "~enc") || win::equalsNoCase(start, "~dec")) &&
           win::equalsNoCase(name.substr(dot + 1), "bak");
}

std::size_t deleteStaleTemporaries(const std::string& folder) {
    namespace fs = std::filesystem;
    std::size_t removed = 0;
    std::error_code ec;
    // A successful increment clears ec, so an error left by one file does not end the walk; a
    // failed open or step does.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || !isStaleTemporaryName(it->path().filename().string())) continue;
        KVX_WipeFile(it->path().c_str(), 2);
        // A file already gone after the wipe counts as removed too.
        if (!fs::exists(it->path(), ec) || fs::remove(it->path(), ec)) ++removed;
    }
    return removed;
}

}  // namespace osv::korvid
