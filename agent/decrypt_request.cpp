/*
 * Answers one decrypt request in place, turning away a missing path or a folder before the file
 * object is touched.
 */
#include "agent/decrypt_request.h"

#include <sys/stat.h>

namespace osv::korvid {

void handleDecryptRequest(CKVXSecureFile& file, driver::FileRequest& request) {
    struct stat st {};
    if (::stat(request.firstPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        request.status = driver::result::kNotFound;
        return;
    }
    file.SetCommitMode(CKVXSecureFile::CommitMode::KeepInode);
    // Zeroed, so the second path comes back empty when the decryption names no temporary.
    char temporary[261] = {};
    tdKVXVALIDATE status{};
    file.AutoDecrypt(request.firstPath.c_str(), temporary, &status);
    request.status = static_cast<std::uint16_t>(status.code);
    request.secondPath = temporary;
    request.autoEncryptOff = status.code == driver::result::kAutoEncryptOff ? 1 : 0;
}

}  // namespace osv::korvid
