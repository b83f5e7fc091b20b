#pragma once
// AgentLauncher: starts the background security agent ("Korvid.exe", the
// program `korvid`) from the product directory that the installation keeps
// in HKEY_LOCAL_MACHINE "Software\Quenlark\Ostrival" "Directory". Something
// outside the system runs it at login; it shows nothing, and when it cannot
// start the agent it says why on standard error and ends with 1, so that a
// login script or a person at a terminal learns that no agent runs.
#include <optional>
#include <string>
#include <string_view>

namespace osv::helpers {

inline constexpr std::string_view kProductKey = "Software\\Quenlark\\Ostrival";
inline constexpr std::string_view kDirectoryValue = "Directory";
// The value is read into a buffer of this many bytes: a text that does not
// fit with its terminator cannot be read, and is never cut.
inline constexpr std::size_t kDirectoryRoom = 256;

// The product directory, nullopt when the key or value is missing, is not a
// string, is empty or does not fit its buffer.
std::optional<std::string> readProductDirectory();

// The agent's program path as the system forms it: the directory, one
// backslash and "Korvid.exe". Nothing is trimmed: a directory ending in a
// separator keeps it (the platform reads the doubled separator as one).
std::string agentProgramPath(std::string_view directory);

// Starts the agent as the launcher does: hidden, in the product directory,
// without parameters. Without a directory nothing is started (the path would
// name the root of the file system). Empty when the agent was started, else
// why not.
std::string launchAgent();

}  // namespace osv::helpers
