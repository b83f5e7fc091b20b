#pragma once
// Temporaries an agent that ended abruptly left in a protected folder.
#include <string>
#include <string_view>

namespace osv::korvid {

// A name "~enc…" or "~dec…" with the extension "bak", in any case.
bool isStaleTemporaryName(std::string_view name);

// Wipes and removes each such file directly in the folder (it may hold a
// plaintext copy); the number removed. A backup of the in-place commit
// ("~ren…") stays: it may be the only whole copy of its file, and the
// recovery of interrupted files is what puts it back.
std::size_t deleteStaleTemporaries(const std::string& folder);

}  // namespace osv::korvid
