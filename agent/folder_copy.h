#pragma once
// A folder copied from a protected one: its copy gets the folder's rule and
// joins the protected-folder list.
#include <string>

namespace osv::korvid {

enum class FolderCopyResult {
    Listed,       // the rule copied, the folder listed and registered again
    PathTooLong,  // a rule file's path would pass 260 bytes: nothing done
    NotOpened,    // the source rule could not be opened, or the target's exists
    CopyFailed,   // a read or write failed: the partial target is removed
    NotListed,    // copied, but the list would not take the folder
};

// `target` is the new folder, `source` the folder it was copied from.
FolderCopyResult copyFolderRule(const std::string& target, const std::string& source);

}  // namespace osv::korvid
