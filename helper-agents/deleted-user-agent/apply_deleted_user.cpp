#include "helper-agents/deleted-user-agent/apply_deleted_user.h"

#include <cstring>

namespace osv::helpers {

ApplyOutcome ApplyDeletedUser(KvxSeams& kvx, const std::uint8_t* record, const tdKVXUSER& current) {
    static_assert(sizeof(tdKVXUUID) == kDeletedUserIdSize);
    tdKVXUUID identifier{};
    std::memcpy(&identifier, record + kDeletedUserIdOffset, kDeletedUserIdSize);

    tdKVXUSER user;
    std::memset(&user, 0, sizeof user);
    user.id = identifier;
    const bool present = kvx.userGet(user);
    bool isCurrent = false;
    if (!present) {
        // Listing again would change nothing and costs a signed store and a
        // reload of the list.
        tdKVXUUID asked = identifier;
        if (kvx.isUuidDeleted(asked)) return ApplyOutcome::AlreadyListed;
    } else {
        user.origin = kLocalUserOrigin;
        if (user.userClass == kPrimaryUserClass && current.userClass != kSuperUserClass)
            return ApplyOutcome::PrimaryKept;
        isCurrent = std::memcmp(&identifier, &current.id, kDeletedUserIdSize) == 0;
        // The current user stays logged on: listed, never deleted.
        if (!isCurrent && !kvx.userDelete(user)) return ApplyOutcome::DeleteFailed;
    }
    if (!kvx.addDeleteList(identifier)) return ApplyOutcome::ListFailed;
    if (!present) return ApplyOutcome::Listed;
    return isCurrent ? ApplyOutcome::CurrentListed : ApplyOutcome::DeletedAndListed;
}

}  // namespace osv::helpers
