#pragma once
// FENWARIS's run: one walk of the console's deleted-users table, one copy at
// a time per machine root. The agent starts it every 45 minutes without a
// command line; a command line is the database's path.
#include <optional>
#include <string>

#include "helper-agents/deleted-user-agent/agent_seams.h"
#include "helper-agents/deleted-user-agent/walk_deleted_users.h"

namespace osv::helpers {

inline constexpr const char* kAgentWindowClass = "HV_DELETE_LIST_AGENT";
inline constexpr const char* kDeletedUsersFileName = "THVDUSER.DB";

// The database's path: the command line when it is not empty, else the file
// in the configured directory (a '/' added when the directory lacks one).
// nullopt when neither gives one.
std::optional<std::string> deletedUsersDbPath(const std::string& commandLine,
                                              const std::optional<std::string>& directory);

// The program's exit code when the library does not start, no database is
// named or the database does not open (each said on standard error or in
// its box).
inline constexpr int kExitRefused = 1;

// The whole run: start, the single-copy claim, the window whose first
// message runs the walk, the end. Returns the program's exit code (0 after a
// walk or when another copy walks, kExitRefused when none could run).
// `walked`, when given, receives the walk's result (none when no walk ran).
int RunDeletedUserAgent(KvxSeams& kvx, DeletedUsersTableSeams& table, AgentUiSeams& ui,
                        const std::string& commandLine, std::optional<WalkResult>* walked = nullptr);

}  // namespace osv::helpers
