#pragma once
// The rewrite of all five database files (CKVXDatabase::RewriteFile for
// each): after records were converted from an older version, at the logon
// of a super or primary user, and after a primary user is deleted.
#include "security-library/kvx.h"

class CKVXKernel;

namespace osv::kvx {

// Rewrites the user database, the mini database (in place), the history,
// the configuration and the delete list, in that order, each signed again by
// the current user. A file whose rewrite fails stays as it was and the
// others still run. 1 when every file was rewritten; otherwise 0 with the
// first failure in `status`.
int RewriteDatabases(CKVXKernel& kernel, tdKVXVALIDATE* status);

}  // namespace osv::kvx
