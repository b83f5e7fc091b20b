#pragma once
// Records into the shared buffer and the buffer into the log file.
//
// Lock order: the log mutex, then the buffer mutex, then the backlog's own
// lock. A thread holding the buffer mutex only ever tries the log mutex
// without waiting. No wait for a mutex lasts longer than the caller allows
// (about a second for an event), so that a busy log never holds up the
// program that raised an event: what cannot reach the buffer in time waits in
// the process's backlog.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "audit-log-library/shared_section.h"
#include "audit-log-library/trelmark.h"

namespace osv::trelmark {

// The longest wait for a mutex of the library in an ordinary call.
inline constexpr std::chrono::milliseconds kLogWait{1000};

enum class Flush {
    Written,     // everything asked for is in the log
    Busy,        // a mutex was not had in time; nothing written
    OpenFailed,  // the log could not be opened, created, locked or cut back
    ShortWrite,  // the disk took less than was written; the file is as before
};

// Undoes a flush whose writer died after writing and before letting go of the
// buffer: its bytes (whole or partial) are cut from the log again, and the
// buffer, which still holds them, writes them anew. Both mutexes are held.
// False when the log could not be cut back: then nothing may be appended.
bool recoverFlush(AuditState& state);

// Appends the buffer to this process's log. The buffer lets go of its records
// only once they are all in the file. Both mutexes are held.
Flush flushLocked(AuditState& state);

// Adds a record: into the shared buffer when it can be had in time (flushing a
// full buffer first), else into the process's backlog, behind the records
// already waiting there. False when the backlog is full and the record is
// dropped. `flushed` tells of a flush done on the way.
bool addRecord(AuditState& state, std::vector<std::uint8_t> record, std::optional<Flush>& flushed);

// Moves the backlog into the buffer, flushing a full buffer on the way,
// waiting at most `wait` in all. True when the backlog is empty.
bool drainBacklog(AuditState& state, std::chrono::milliseconds wait, std::optional<Flush>& flushed);

// Writes the backlog and the buffer to the log, waiting at most `wait` in all.
Flush flushAll(AuditState& state, std::chrono::milliseconds wait);
// The same with the log mutex already held.
Flush flushAllHeld(AuditState& state, std::chrono::milliseconds wait);

// Tells the user of a short write, once until a write succeeds again. Never
// called with a mutex of the library held.
void reportWrite(Flush result);

}  // namespace osv::trelmark
