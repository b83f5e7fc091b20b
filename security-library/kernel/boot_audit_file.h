#pragma once
// The boot-time audit file: the events the boot lock wrote before the system
// started, taken into the audit log when auditing starts and then reset.
//
// The file (its path: ReturnBootAuditPath) is written outside the system: a
// 32-bit little-endian length n, then n bytes of audit records exactly as the
// log file holds them (scrambled). A length of 0xFFFFFFFF means the file
// holds nothing. Its contents are outside input: n is believed only when the
// file holds all n bytes, and nothing is allocated by it.
//
// What survives a crash, and how: the n bytes are appended to the log in one
// append under the log's lock, and an append that fails part way is cut back,
// so the log never holds part of the boot events. The boot file is reset
// (its length field and the n bytes after it become 0xFF) only after the
// append has succeeded, so a crash in between imports the events twice at
// worst, never loses them; a log that cannot be written keeps the boot file
// for the next start. The reset writes only over bytes the file holds.
//
// Both files are held without sharing (an exclusive lock each) while they
// are used, and the whole import and reset runs under the audit log's mutex
// "QuenlarkTrelmarkMutex", so no flush of the audit buffer comes in between.
#include <cstdint>
#include <string>

namespace osv::kvx {

// What the boot file held and what became of it.
enum class BootAuditOutcome {
    NoFile,       // the boot file could not be opened or locked: untouched
    ShortLength,  // fewer than 4 bytes: untouched
    Empty,        // length 0xFFFFFFFF or 0: nothing to import; reset
    Damaged,      // fewer than n bytes after the length: nothing imported; reset
    Imported,     // n bytes appended to the log; reset
    Discarded,    // auditing is off: nothing imported; reset
    LogFailed,    // the log could not be opened, locked or written: untouched
};

// Imports (when `import` is set) and resets the boot file at bootPath into
// the log at logPath, as described above; without the mutex and without the
// driver (the caller holds and lifts them).
BootAuditOutcome importBootAuditFile(const std::string& bootPath, const std::string& logPath, bool import);

// The same for the machine's boot file and audit log: holds the audit log's
// mutex (at most a few seconds' wait; LogFailed when it cannot be had) and
// lifts the driver's protection of both files meanwhile.
BootAuditOutcome importBootAudit(bool import);

}  // namespace osv::kvx
