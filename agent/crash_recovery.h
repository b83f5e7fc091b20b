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
#include <functional>
#include <string>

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

}  // namespace osv::korvid
