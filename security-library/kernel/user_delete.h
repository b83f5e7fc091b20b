#pragma once
// Deleting users: from the user, mini and history databases, remembering a
// deleted local user's identifier so that nothing signed or sealed for him
// is believed again.
#include <cstdint>

#include "security-library/kvx.h"

class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

// How a deletion treats the delete list.
enum class DeleteListing {
    LocalUsers,  // only a local user's identifier is remembered
    Always,      // the user's identifier is remembered whatever his origin
};

// Deletes the user named by the object (or, when it has no name, the one
// with its identifier): 1, or throws CKVXException.
int DeleteUser(CKVXKernel& kernel, CKVXUSER& user, DeleteListing listing = DeleteListing::LocalUsers);

// Whether the enterprise database lists the 20-byte identifier as deleted by
// the console: the deleted-user agent's deletions are accepted without the
// user-management right for those only.
bool DeletedByConsole(CKVXKernel& kernel, const std::uint8_t* id);

}  // namespace osv::kvx
