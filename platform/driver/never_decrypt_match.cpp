/*
 * Compares names as text, ignoring case, and asks that question of the table's entries until one
 * matches.
 */
#include "platform/driver/never_decrypt_match.h"

#include <algorithm>

#include "platform/driver/path_names.h"
#include "platform/win/text.h"

namespace osv::driver {

bool namesProgram(std::string_view entry, std::string_view program) {
    if (entry.empty() || program.empty()) return false;
    if (win::equalsNoCase(entry, program)) return true;
    // The length test keeps the subtraction from wrapping and leaves a name before the suffix.
    // Entry "EDIT.EXE" names program "edit", but entry "EDIT" does not name "edit.exe".
    return entry.size() > 4 && win::equalsNoCase(entry.substr(entry.size() - 4), ".exe") &&
           win::equalsNoCase(entry.substr(0, entry.size() - 4), program);
}

bool neverDecrypts(const NeverDecryptTable& table, std::string_view program) {
    return std::any_of(table.programs.begin(), table.programs.end(),
                       [&](const std::string& entry) { return namesProgram(entry, program); });
}

}  // namespace osv::driver
