#pragma once
// The agent's record of files it may have left in plaintext, kept in the
// registry under the product's key so that it outlives a crash:
//   "Verify\<id>\File"  the path of a file the decrypt thread is changing or
//                       has changed, one subkey per file;
//   "Shutdown"          0 while any such file may be plaintext, 1 once the
//                       last entry is gone.
// The decrypt thread adds an entry (and sets "Shutdown" to 0) before it
// touches a file; the encrypt thread removes it when its answer ends the
// file's plaintext state. Each change is one registry transaction, and the
// changes of this process are serialised, so "Shutdown" is never 1 while an
// entry written by this process is still there. The next start reads the
// record (crash_recovery.h): 0 queues the listed files, 1 runs a verify pass.
//
// Registry failures are swallowed: losing an entry costs a verify pass, not
// a file, and no request may be refused for it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace osv::win {
class Registry;
}

namespace osv::korvid {

// HKEY_LOCAL_MACHINE, below the product's key.
inline constexpr std::string_view kVerifyKey = "SOFTWARE\\Quenlark\\Ostrival\\Verify";
inline constexpr const char* kShutdownValue = "Shutdown";
inline constexpr const char* kVerifyFileValue = "File";

// Encrypt answers after which the file is no longer plaintext (or no longer
// there): success, not found, empty file, self-decrypting program, and a
// protected file left as it is (another user's, or a label no reader takes).
bool answerEndsPlaintext(std::uint16_t answer);

// Before the decrypt thread changes `path`.
void noteFileDecrypting(const std::string& path);
// Whether a decrypt answer that was not a success still leaves the file in
// plaintext (a program opened a file decrypted already): its entry stays.
bool fileLeftPlaintext(const std::string& path);
// After an answer that leaves `path` protected, or ends its plaintext state.
// Removes every entry naming it; when none is left, "Shutdown" becomes 1.
void noteFileSettled(const std::string& path);

// The lock that serialises this process's changes of the record.
std::mutex& recordMutex();

// The path an entry names, when its "File" value is a string.
std::optional<std::string> entryFile(const win::Registry& entry);

}  // namespace osv::korvid
