#pragma once
// Crash recovery, run by the verify thread once at start: when the last
// session ended with files possibly in plaintext ("Shutdown" 0 or missing,
// see crash_recovery_entries.h), each file the "Verify" entries name is
// queued for encryption and its entry removed. A file the driver still
// reports in use keeps its entry (its own close re-encrypts it); a file that
// is protected already or on the never-encrypt list is only forgotten.
//
// Half-changed files themselves (a temporary, a "~REN" backup) were put back
// before the driver connection (recover_listed_folders.h); this only makes
// sure that what is whole is encrypted again.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "agent/verify_pass_checks.h"

namespace osv::win {
class Registry;
}

namespace osv::korvid {

// Deletes one entry below the "Verify" key: false when it could not be
// deleted.
using EntryDeleter = std::function<bool(const win::Registry& verify, const std::string& name)>;

bool deleteVerifyEntry(const win::Registry& verify, const std::string& name);

// 1 when the previous session ended cleanly ("Shutdown" non-zero: nothing is
// queued, and a verify pass is due); otherwise "Shutdown" becomes 1, the
// entries are worked through, and the result is 0. An entry that cannot be
// opened or deleted is passed over, so every entry is looked at once.
int RecoverInterruptedFiles(const FileChecks& checks = realFileChecks(),
                            const EntryDeleter& deleteEntry = deleteVerifyEntry);

// The files the "Verify" entries name, in entry order.
std::vector<std::string> listedFiles();

// A service that came back under the running agent: each listed file is
// queued as the recovery at start queues it, but the entries and "Shutdown"
// stay as they are; the encrypt thread's answer settles each file (the new
// service may go too before it has). The number of files queued.
std::size_t requeueListedFiles(const FileChecks& checks = realFileChecks());

// Protects one file here and now, without the driver; true when the file is
// no longer plaintext (protected, empty, or gone).
using FileProtector = std::function<bool(const std::string& path)>;
bool encryptFileNow(const std::string& path);

// No service to queue them to: each listed file that is plaintext is
// protected by `protect`; the entry of every file that is no longer
// plaintext goes (and "Shutdown" becomes 1 with the last). A file that could
// not be protected keeps its entry for the next start. The number of those.
std::size_t protectListedFiles(const FileChecks& checks = realFileChecks(),
                               const FileProtector& protect = encryptFileNow);

}  // namespace osv::korvid
