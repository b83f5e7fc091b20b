#pragma once
// Operations on one user that several exported functions share.
#include <string_view>

#include "security-library/kvx.h"

class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

// Saves the user's mini record: a user of class 4001-4004 or 4006 who may
// log on at the boot lock gets it stored (added or replaced by name), any
// other user has it deleted. 1, or throws CKVXException.
int SaveMiniRecord(CKVXKernel& kernel, const CKVXUSER& user);

// The workstation-key distribution step for one user of the mini database
// (the user object holds the mini record): a zero workstation key in the
// kernel is made anew first; then the user's full record is read by name
// (signature checked), given the workstation key as its copy and, unsealed,
// as its workstation key area, and must change; and stored. 1, or 0 with the
// status filled.
int DistributeWorkstationKey(CKVXKernel& kernel, CKVXUSER& user, tdKVXVALIDATE* status);

// Whether a live slot of the user or mini file holds the name although that
// database's index does not know it: a record of another version, which
// reads only through a record converter (none ships), so every lookup by
// name passes it by. Storing the name again would leave two live records of
// it, so the duplicate checks ask this as well. Throws when a file cannot be
// walked.
bool NameHeldUnindexed(CKVXKernel& kernel, std::string_view name);

}  // namespace osv::kvx
