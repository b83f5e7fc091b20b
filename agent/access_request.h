#pragma once
// One request of the access queue: may this program's open go ahead? For a
// file, the current user must be a member of the file's label; for the
// folder itself, of the folder's rule; a renamed protected folder moves its
// entry in the protected-folder list.
#include "platform/driver/records.h"
#include "security-library/protection/secure_file.h"

namespace osv::korvid {

void handleAccessRequest(CKVXSecureFile& file, driver::FileRequest& request);

}  // namespace osv::korvid
