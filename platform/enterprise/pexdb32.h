#pragma once
// The enterprise audit-database library (libpexdb32.so, "PEXDB32.DLL" to the
// system): the audit-collection agent stores the workstation's audit records
// through it. The caller owns a 32-byte handle area; the library keeps its
// state there between the calls.
#include <cstdint>

#define PEXDB_API extern "C" __attribute__((visibility("default")))

inline constexpr unsigned kPexdbHandleAreaSize = 32;

// Opens the audit database at `path` (never creating one: only the
// enterprise side makes databases) into the handle area. 0 when open;
// nonzero for a missing or foreign store, a bad argument or a store that
// stays locked past 30 s. After a failure the area holds no state.
PEXDB_API int16_t THVDB_OpenAudit(void* area, const char* path);

// Stores one 300-byte audit database record. 0 only once the record is
// committed; nonzero for a record whose texts do not end within their fields,
// an area without an open database, or a store that fails or stays locked.
PEXDB_API int16_t THVDB_WriteAuditRecord(void* area, const uint8_t* record);

// Closes the database of the handle area. Closing again, or after a failed
// open, does nothing.
PEXDB_API void THVDB_CloseAudit(void* area);
