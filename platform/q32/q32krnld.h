#ifndef OSV_Q32KRNLD_H
#define OSV_Q32KRNLD_H
/* Q32KRNLD: the maker's core library of path names, file search, attributes
 * and memory blocks, as KVX, KORVID, MIRKA and ZELLIGAN call it. Plain C
 * interface.
 *
 * Conventions:
 * - Paths are native POSIX paths of UTF-8 text, '/' separated. Every output
 *   buffer is taken to be Q32_MAX_PATH (260) bytes unless the function is
 *   given its room, and is never written past that: a result that would not
 *   fit with its terminating zero is refused (the function returns 0 and
 *   leaves an empty string). An input without a terminating zero within 261
 *   bytes is refused as well, and a buffer changed in place (the path of
 *   NameAppendFile, the name of NameStripExtension) is read only within its
 *   Q32_MAX_PATH bytes.
 * - Functions return nonzero on success and 0 on failure, with errno set.
 * - Extensions are given without their dot and keep their case; they are
 *   what follows the last dot of the last path component (".profile" has
 *   the extension "profile", "README" none).
 * - Folders are given without a trailing separator, except the root "/".
 */
#include <stddef.h>
#include <stdint.h>

#define Q32KRNLD_API __attribute__((visibility("default")))

#define Q32_MAX_PATH 260

/* Attribute bits, as the system stores them. */
#define Q32_ATTR_READONLY 0x01u
#define Q32_ATTR_HIDDEN 0x02u
#define Q32_ATTR_SYSTEM 0x04u
#define Q32_ATTR_DIRECTORY 0x10u
#define Q32_ATTR_ARCHIVE 0x20u
#define Q32_ATTR_NORMAL 0x80u

/* MemAlloc flags; the system passes 66 (both). */
#define Q32_MEM_MOVEABLE 0x02u
#define Q32_MEM_ZEROINIT 0x40u

#ifdef __cplusplus
extern "C" {
#endif

/* 100-nanosecond intervals since 1601-01-01 UTC, in two halves. */
typedef struct Q32FILETIME {
    uint32_t low;
    uint32_t high;
} Q32FILETIME;

/* The find record, laid out as the Win32 find-data record: callers read the
 * entry's name at byte 44 and its attributes at byte 0. */
typedef struct Q32FINDDATA {
    uint32_t attributes;        /* 0 */
    Q32FILETIME creationTime;   /* 4 */
    Q32FILETIME lastAccessTime; /* 12 */
    Q32FILETIME lastWriteTime;  /* 20 */
    uint32_t sizeHigh;          /* 28 */
    uint32_t sizeLow;           /* 32 */
    uint32_t reserved0;         /* 36 */
    uint32_t reserved1;         /* 40 */
    char fileName[260];         /* 44: the entry's name, zero terminated */
    char alternateFileName[14]; /* 304: its 8.3 alias, or empty when the name is its own */
} Q32FINDDATA;                  /* 320 bytes */

/* A search in progress; 0 is never a search. */
typedef struct Q32FindSearch* Q32FINDHANDLE;

/* Joins `name` to the path in `path` (a Q32_MAX_PATH buffer) in place, with
 * exactly one '/' between them; an empty path gives the name alone. */
Q32KRNLD_API int NameAppendFile(char* path, const char* name);

/* The folder part of a path, without the file name: "/a/b/c.txt" gives
 * "/a/b", "/c.txt" gives "/", "c.txt" gives "". */
Q32KRNLD_API int NameReturnPath(const char* path, char* out);

/* The file-name part: the last component, extension included ("" when the
 * path ends with '/'). */
Q32KRNLD_API int NameReturnFileEx(const char* path, char* out);

/* The extension of the last component, without the dot, into `room` bytes. */
Q32KRNLD_API int NameReturnExtensionEx(const char* path, char* out, int room);

/* NameReturnExtensionEx with room Q32_MAX_PATH. */
Q32KRNLD_API int NameReturnExtension(const char* path, char* out);

/* Removes the extension and its dot from the last component, in place. */
Q32KRNLD_API int NameStripExtension(char* name);

/* The long form of an existing path whose components may be 8.3 aliases;
 * `flags` is reserved (0). */
Q32KRNLD_API int NameReturnLongName(const char* shortPath, char* out, int flags);

/* The last component of a wildcard name expanded to one plain name: the
 * shortest name it matches, every '*' and '?' matching nothing and an
 * extension left empty dropped with its dot; case as given. "__bootlk.*"
 * gives "__bootlk", "a?b.t*t" "ab.tt", a plain name itself. Nothing left
 * (such as "*.*"), or more than 255 bytes, fails with `out` empty. `out`
 * holds 256 bytes. */
Q32KRNLD_API int NameUnWildcard(const char* name, char* out);

/* The attributes of a file or folder (Q32_ATTR_ bits; Q32_ATTR_NORMAL when
 * none other is set). On failure *attributes is 0. */
Q32KRNLD_API int FileGetAttr(const char* path, uint32_t* attributes);

/* Sets read-only, hidden, system and archive; other bits are ignored, so
 * what FileGetAttr gave can be set back unchanged. */
Q32KRNLD_API int FileSetAttr(const char* path, uint32_t attributes);

/* Starts a search: `pattern` is a folder and a name that may hold '*' and
 * '?' ("*.*" matches every name, also one without a dot; case is ignored).
 * Entries that are hidden, system or folders come only when `mask` holds
 * that bit: 0x27 gives every file and no folder. Fills `record` with the
 * first entry and returns the search, or 0 when nothing matches (errno
 * ENOENT) or the folder cannot be read. */
Q32KRNLD_API Q32FINDHANDLE FileFindFirstAttr(const char* pattern, uint32_t mask, Q32FINDDATA* record);

/* The next entry of the search; 0 when there is none left (errno ENOENT). */
Q32KRNLD_API int FileFindNext(Q32FINDHANDLE search, Q32FINDDATA* record);

/* Ends a search; 0 for a handle that is not an open search. */
Q32KRNLD_API int FileFindClose(Q32FINDHANDLE search);

/* A block of `size` bytes, zero-filled whatever the flags (a moveable block
 * is fixed here), or 0. */
Q32KRNLD_API void* MemAlloc(uint32_t flags, uint32_t size);

/* Overwrites a block with zeros (blocks hold plaintext and keys) and
 * releases it. A null pointer is ignored; a pointer that is not a live block
 * of MemAlloc (never handed out, freed already, or inside a block) is left
 * alone, with errno EINVAL. */
Q32KRNLD_API void MemFree(void* block);

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
static_assert(offsetof(Q32FINDDATA, creationTime) == 4);
static_assert(offsetof(Q32FINDDATA, lastAccessTime) == 12);
static_assert(offsetof(Q32FINDDATA, lastWriteTime) == 20);
static_assert(offsetof(Q32FINDDATA, sizeHigh) == 28);
static_assert(offsetof(Q32FINDDATA, sizeLow) == 32);
static_assert(offsetof(Q32FINDDATA, fileName) == 44);
static_assert(offsetof(Q32FINDDATA, alternateFileName) == 304);
static_assert(sizeof(Q32FINDDATA) == 320);
#endif

#endif /* OSV_Q32KRNLD_H */
