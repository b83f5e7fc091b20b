#pragma once
// Before the agent takes its first request, every protected folder must hold
// whole files only: an operation killed midway (the agent's own, or a
// program's) can have left a temporary beside a file, or a file half
// rewritten in place with a whole content waiting in a "~REN". This runs the
// recovery (security-library/protection/recover_interrupted_files.h) in each
// folder on the protected-folder list.
#include <cstddef>
#include <string>
#include <vector>

namespace osv::korvid {

struct RecoveredFolders {
    std::vector<std::string> folders;  // the folders looked at, in list order
    std::size_t files = 0;             // temporaries removed and "~REN"s put back
    bool listRead = false;             // false: the list could not be read to its end
};

// Runs the recovery in every folder the list names (long paths). A folder
// that no longer exists is passed over.
RecoveredFolders recoverListedFolders();

}  // namespace osv::korvid
