#pragma once
// Who signed a record. The signature block names its signer and carries the
// signer's identifier; a name can change (a user renamed keeps identifier
// and keys) or pass to another user, an identifier never does.
#include <string>

#include "security-library/kernel/database_format.h"

class CKVXKernel;

namespace osv::kvx {

// The name under which the signer's public key is found now: the name of
// the user whose identifier the block carries, when the user database knows
// it; otherwise the name in the block (older blocks may carry no identifier).
// BadSignature (16) for a block that names nobody.
std::string recordSignerName(CKVXKernel& kernel, const KVXDBSignatureBlock& block);

}  // namespace osv::kvx
