#pragma once
// The record-walking library (libt32db7.so, "T32DB7.DLL" to the system): it
// positions on and reads the rows of a table that another library opened
// (libhvadb32.so opens the deleted-users table). The table handle is a
// `TDB_TABLE` the opening library made; this library walks it a page at a
// time, each page fetched after the sequence number of the last row seen,
// so memory stays flat however long the table is and a row added during a
// walk is met at most once.
//
// Every call catches its failures into its result: 0 on success, nonzero
// otherwise. A handle this library does not recognise is refused.
#include <cstdint>

#define T32DB7_API extern "C" __attribute__((visibility("default")))

// Positioning modes.
inline constexpr int16_t kTdbSkipNext = 2;
inline constexpr int16_t kTdbSkipFirst = 4;

// Results.
inline constexpr int16_t kTdbOk = 0;
inline constexpr int16_t kTdbBadHandle = 1;
inline constexpr int16_t kTdbBadMode = 2;
inline constexpr int16_t kTdbNoRecord = 3;    // past the last row, or not positioned
inline constexpr int16_t kTdbReadFailed = 4;  // the store could not be read

// One row as the opening library hands it over.
typedef struct TDB_ROW {
    int64_t sequence;        // rising in table order, never reused
    uint8_t identifier[20];  // the 20-byte user identifier
    char name[101];          // zero-terminated
} TDB_ROW;

inline constexpr int32_t kTdbPageRows = 64;
inline constexpr uint32_t kTdbTableMagic = 0x37424454u;  // "TDB7"

// Fills at most `room` rows that follow `afterSequence` in table order and
// returns how many it filled (0 at the end), or a negative number when the
// store failed.
typedef int32_t (*TDB_FETCHPROC)(void* source, int64_t afterSequence, TDB_ROW* rows, int32_t room);

// An open table. The opening library fills `magic`, `source` and `fetch` and
// zeroes the rest; the walk state belongs to this library.
typedef struct TDB_TABLE {
    uint32_t magic;
    void* source;
    TDB_FETCHPROC fetch;
    TDB_ROW page[kTdbPageRows];
    int32_t pageCount;
    int32_t pageIndex;    // the row positioned on, within the page
    int32_t positioned;   // nonzero while on a row
    int32_t haveCurrent;  // nonzero once a row was read
    TDB_ROW current;      // the row last read
} TDB_TABLE;

// Mode 4: to the first row (count not used). Mode 2: `count` rows on (at
// least 1). Any other mode fails. Past the last row the table is no longer
// positioned.
T32DB7_API int16_t TDBRecordSkip(void* table, int32_t count, int16_t mode);

// Reads the row positioned on into the table's current row.
T32DB7_API int16_t TDBRecordRead(void* table);
