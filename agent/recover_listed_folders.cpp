#include "agent/recover_listed_folders.h"

#include "security-library/protection/recover_interrupted_files.h"
#include "security-library/protection/secure_directory_list.h"

namespace osv::korvid {

RecoveredFolders recoverListedFolders() {
    RecoveredFolders result;
    CKVXSecureDirectoryList list;
    char longPath[261] = {};
    char shortPath[261] = {};
    tdKVXVALIDATE status{};
    // The names are read to the end, closing the list, before any folder is
    // touched.
    for (int more = list.GetFirst(longPath, shortPath, nullptr, &status); more;
         more = list.GetNext(longPath, shortPath, nullptr, &status))
        if (longPath[0] != '\0') result.folders.emplace_back(longPath);
    result.listRead = status.code == 101;
    for (const std::string& folder : result.folders) result.files += kvx::recoverInterruptedFiles(folder);
    return result;
}

}  // namespace osv::korvid
