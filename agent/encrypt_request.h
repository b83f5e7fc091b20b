#pragma once
// One request of the encrypt queue as the encrypt thread handles it: a
// protected file's last close (or plaintext arriving in a protected folder)
// asks for the file to be protected again under its folder's rule.
//
// The file object works in the commit mode that keeps the inode (programs may
// open the file again while it is being encrypted).
#include "platform/driver/records.h"
#include "security-library/protection/secure_file.h"

namespace osv::korvid {

// Answers the request in place:
//   4   the first path is missing;
//   1   the file is on the never-encrypt list (left as it is);
//   otherwise the automatic encryption's status: with a second path, that
//   file is wiped afterwards by the encryption; without one, a file already
//   protected is first decrypted, and only when that succeeds encrypted
//   again. A failed decryption leaves the file untouched and answers its own
//   code when that settles the file (5 not the user's, 6 no label a reader
//   takes, 4 gone), else 10.
// A failure answers 4, 8 and 13 as they are (4 and 8 also wipe the second
// file and clear its path), leaves the delivered status for 6, and answers 10
// for anything else.
void handleEncryptRequest(CKVXSecureFile& file, driver::FileRequest& request);

}  // namespace osv::korvid
