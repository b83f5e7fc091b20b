#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace osv::driver {

// The file name of the program a process runs ("" when it cannot be told).
std::string programName(pid_t pid);

// The user a process acts as: its uid when its real, effective, saved and
// file-system uids are all that one (a set-user-id program acts for two
// users, and counts as neither); kNoUid (file_events.h) otherwise, or when
// the process cannot be read. From its /proc status text; the first takes
// the main thread's, which is the one a process reports as.
uid_t processUser(pid_t pid);
uid_t userOfStatus(std::string_view status);

// Whether a process that is opening a file may write it: true when one of
// its threads is in an open call that asks to write or truncate, and when
// none of its threads can be seen in an open call at all (an open made for
// it, or one that cannot be read, counts as writing).
bool opensForWriting(pid_t pid);
// One thread's /proc syscall line: nothing when it is in no open call, else
// whether the call may write. `readFlags` reads the 64-bit flags of an
// openat2 call at an address of the thread's memory.
using FlagsReader = std::function<std::optional<std::uint64_t>(std::uint64_t address)>;
std::optional<bool> openCallWrites(std::string_view syscallLine, const FlagsReader& readFlags);

}  // namespace osv::driver
