#include "agent/encrypt_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include "security-library/protection/korvid.h"
#include "security-library/protection/wipe.h"

namespace osv::korvid {

void handleEncryptRequest(CKVXSecureFile& file, driver::FileRequest& request) {
    namespace result = driver::result;
    const char* path = request.firstPath.c_str();
    struct stat st {};
    if (::stat(path, &st) != 0) {
        request.status = result::kNotFound;
        return;
    }
    // Only the user's own files are the agent's to protect. Another account's
    // file in the folder stays as that account left it (sealed under our
    // label, it would be lost to its owner), and the answer settles it.
    if (st.st_uid != ::geteuid()) {
        request.status = result::kNotMember;
        return;
    }
    if (KORVID_FileOnNeverEncryptList(path) == 1) {
        request.status = result::kSuccess;
        return;
    }
    file.SetCommitMode(CKVXSecureFile::CommitMode::KeepInode);
    // A fresh block for every request: a code left from the last request
    // must never be read as this one's.
    tdKVXVALIDATE status{};
    int ok = 0;
    if (!request.secondPath.empty()) {
        ok = file.AutoEncrypt(path, request.secondPath.c_str(), &status);
    } else {
        tdKVXVALIDATE check{};
        if (file.IsFileSecure(path, &check)) {
            // Encrypting is only sound over the plaintext: a file that could
            // not be decrypted stays as it is. One that is not the user's, or
            // whose label no reader takes, stays protected as it is, and the
            // answer says so: trying again would only fail again (and audit
            // the refusal again).
            if (!file.Decrypt(path, nullptr, nullptr, &status)) {
                const auto refused = static_cast<std::uint16_t>(status.code);
                request.status = refused == result::kNotMember || refused == result::kNoLabel ||
                                         refused == result::kNotFound
                                     ? refused
                                     : result::kEncryptFailed;
                return;
            }
            status = tdKVXVALIDATE{};
        }
        ok = file.AutoEncrypt(path, &status);
    }
    const auto code = static_cast<std::uint16_t>(status.code);
    if (ok) {
        request.status = code;
        return;
    }
    switch (code) {
        case result::kNoLabel:
            break;  // the delivered status stays
        case result::kNotFound:
        case result::kEmptyFile:
            request.status = code;
            if (!request.secondPath.empty()) {
                KVX_WipeFile(request.secondPath.c_str(), kvx::kWipeOnePass);
                request.secondPath.clear();
            }
            break;
        case result::kSelfDecrypting:
            request.status = code;
            break;
        default:
            request.status = result::kEncryptFailed;
            break;
    }
}

}  // namespace osv::korvid
