#pragma once
// The walk of the console's deleted-users table: every row, in table order,
// applied to this workstation (ApplyDeletedUser).
//
// What a failure leaves: rows already applied stay applied; a row whose
// read or conversion fails ends the walk, and the next run starts again
// from the first row (applying a row twice changes nothing).
#include <cstddef>
#include <string>

#include "helper-agents/deleted-user-agent/agent_seams.h"
#include "helper-agents/deleted-user-agent/apply_deleted_user.h"

namespace osv::helpers {

inline constexpr std::int16_t kSkipFirst = 4;
inline constexpr std::int16_t kSkipNext = 2;

struct WalkResult {
    bool opened = false;
    bool loggedOn = false;  // somebody was logged on: the rows were applied
    std::size_t rows = 0;   // rows read and applied
    std::size_t deleted = 0;
    std::size_t listed = 0;
    std::size_t failed = 0;  // deletions or listings that failed
};

// The texts the walk shows.
struct WalkTexts {
    std::string caption;
    std::string openFailed;  // its "%s" is replaced by the path
};

// The box text for a table that cannot be opened: the first "%s" replaced by
// the path, taken as plain text.
std::string openFailedText(const std::string& format, const std::string& path);

WalkResult WalkDeletedUsers(KvxSeams& kvx, DeletedUsersTableSeams& table, AgentUiSeams& ui,
                            const std::string& path, const WalkTexts& texts);

}  // namespace osv::helpers
