#pragma once
// One request of the decrypt queue as the decrypt thread handles it: the
// driver holds a program's open of a protected file until the file is
// plaintext (or the answer says why not).
//
// The file object works in the commit mode that keeps the inode: the
// program's open is already bound to the file, so the plaintext must be
// written into that very file.
#include "platform/driver/records.h"
#include "security-library/protection/secure_file.h"

namespace osv::korvid {

// Answers the request in place: status 4 when the first path is missing or a
// folder; otherwise the status of the automatic decryption, with the
// temporary it used in the second path and the auto-encrypt-off word 1 when
// the label asks for no automatic decryption (status 12), else 0.
void handleDecryptRequest(CKVXSecureFile& file, driver::FileRequest& request);

}  // namespace osv::korvid
