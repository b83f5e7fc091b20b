#pragma once
// The enterprise user-database library (libhvadb32.so, "HVADB32.DLL" to the
// system): the calls workstations make into the enterprise console's user
// database. `consoleDb` is the database's path as the workstation's setting
// gives it. Each call opens the store, does its one read or write and closes
// it; none creates a store. Every call is bounded in time (a peer's lock is
// waited for at most 30 s) and catches every failure into its result.
#include <cstdint>

#define HVADB_API extern "C" __attribute__((visibility("default")))

// Looks the user up by name (case ignored) and fills the 8192-byte buffer:
// 0 with the user's exported slot (known with keys), 71 with a 318-byte
// public record (known without keys), 65 when the console refuses the user,
// 1 otherwise (unknown, no store, a bad argument). Whatever the buffer does
// not take from the record is zero. `mode` is accepted and not used: the
// system always passes 1.
HVADB_API int32_t HVADB_KVXReadUserRecord(const char* consoleDb, const char* userName, int32_t mode,
                                          uint8_t* buffer8192);

// Stores the primary user a workstation reports (an exported slot in the
// 8192-byte buffer), replacing an earlier report of that name. Nonzero on
// success; 0 for a slot that does not hold together or a store that fails.
HVADB_API int32_t HVADB_WSInstallWriteUserRecord(const char* consoleDb, const uint8_t* buffer8192);

// Whether the console deleted the user with these 16 identifying bytes: 1
// listed, 0 not, negative when it cannot tell (-1 a bad argument, -2 the store
// failed).
HVADB_API int32_t HVADB_IsUserDeletedByConsole(const char* consoleDb, const uint8_t* identifier16);

// ---- the control center's downloads ----
// A user the console offers is named by its user name. The system-user flag
// (system users or the key chain) is accepted and not used: every user
// offered with keys may be downloaded either way, and the control center
// checks what the record allows.
typedef int32_t (*HVADB_AddUserIdProc)(const char* userId);

// Calls `callback` once per user offered with keys, in name order. 0 on
// success; 1 when the store cannot be read or an argument is missing (the
// callback is then not called at all).
HVADB_API int32_t HVADB_EnumUserIDs(const char* consoleDb, int32_t systemUsers, HVADB_AddUserIdProc callback);

// Fills the 8192-byte buffer with the exported slot of the user offered with
// keys under that name (case ignored), zero after it. 0 on success; 1
// otherwise, the buffer untouched.
HVADB_API int32_t HVADB_ReadUserRecord(const char* consoleDb, const char* userId, int32_t systemUsers,
                                       uint8_t* buffer8192);

// ---- the deleted-users table, walked through libt32db7.so ----
// The caller's handle block. `table` holds the caller's work area going in
// (the database path from offset 14, zero-terminated) and the open table
// coming out: the handle TDBRecordSkip and TDBRecordRead take. `recordBuffer`
// is the caller's THVDB_DELUSER_RECORD_SIZE bytes.
typedef struct THVDB_DELUSERS {
    void* table;
    uint8_t* recordBuffer;
} THVDB_DELUSERS;

inline constexpr int32_t kThvdbWorkAreaPathOffset = 14;
// The work area's size: the path has room for 4095 bytes and its terminator.
inline constexpr int32_t kThvdbWorkAreaSize = kThvdbWorkAreaPathOffset + 4096;

// The record buffer: the deleted user's name, zero-terminated, at 0 (101
// bytes), its 20-byte identifier at 2159, zeros elsewhere.
inline constexpr int32_t kThvdbDelUserRecordSize = 2179;
inline constexpr int32_t kThvdbDelUserNameOffset = 0;
inline constexpr int32_t kThvdbDelUserNameSize = 101;
inline constexpr int32_t kThvdbDelUserIdOffset = 2159;
inline constexpr int32_t kThvdbDelUserIdSize = 20;

// Opens the deleted-users table of the database at `path` (when null, the
// path the work area holds). 0 on success, `table` then the open table; 1
// otherwise, `table` then null. No store is created.
HVADB_API int16_t THVDB_OpenDelUsers(THVDB_DELUSERS* block, const char* path);

// Converts the row last read (TDBRecordRead) into the record buffer. 0 on
// success; 1 when nothing was read, the table is not open or the buffer is
// missing (nothing is written then).
HVADB_API int16_t THVDB_KVXToDelUserData(THVDB_DELUSERS* block);

// Closes the table and sets `table` to null. Harmless after a failed open,
// a close, or on a block whose table this library did not open.
HVADB_API int16_t THVDB_CloseDelUsers(THVDB_DELUSERS* block);
