#pragma once
// One row of the console's deleted-users table applied to this workstation:
// the matching local user is deleted unless it must stay, and its identifier
// goes on the library's deleted-identifier list so that it cannot come back
// through an import.
#include <cstddef>
#include <cstdint>

#include "helper-agents/deleted-user-agent/agent_seams.h"

namespace osv::helpers {

// The record buffer a row is converted into.
inline constexpr std::size_t kDeletedUserRecordSize = 2179;
inline constexpr std::size_t kDeletedUserIdOffset = 2159;
inline constexpr std::size_t kDeletedUserIdSize = 20;

inline constexpr std::uint16_t kLocalUserOrigin = 3501;
inline constexpr std::uint16_t kSuperUserClass = 4001;
inline constexpr std::uint16_t kPrimaryUserClass = 4002;

enum class ApplyOutcome {
    Listed,            // not present here: listed
    AlreadyListed,     // not present and already listed: nothing to do
    DeletedAndListed,  // present: deleted and listed
    CurrentListed,     // the current user: kept logged on, listed
    PrimaryKept,       // a primary user and the current user is not super: kept, not listed
    DeleteFailed,      // the deletion failed: left as it was
    ListFailed,        // the listing failed
};

// `record` is the record buffer (kDeletedUserRecordSize bytes); `current`
// the user logged on in this process. Identity is all 20 identifier bytes.
ApplyOutcome ApplyDeletedUser(KvxSeams& kvx, const std::uint8_t* record, const tdKVXUSER& current);

}  // namespace osv::helpers
