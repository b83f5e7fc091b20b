#pragma once
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/export.h"
#include "platform/win/file_error.h"

namespace osv::win {

// A point in time as the system's records keep it: 100-nanosecond intervals
// since 1601-01-01 00:00 UTC.
using FileTime = std::uint64_t;

// 1970-01-01 00:00 UTC as a FileTime.
inline constexpr FileTime kUnixEpochFileTime = 116444736000000000ULL;

// Conversions; times before 1601 become 0, FileTimes past what time_t holds
// are not produced by any file system we read.
OSV_WIN_API FileTime fileTimeFromTimespec(const timespec& ts);
OSV_WIN_API timespec timespecFromFileTime(FileTime ft);

struct FileTimes {
    FileTime creation = 0;  // the birth time where the file system keeps one, else the last write
    FileTime lastAccess = 0;
    FileTime lastWrite = 0;
};

// Size and times of a file, as the find functions report them.
OSV_WIN_API FileTimes fileTimesOf(const struct stat& st);
// The same, reading the birth time too (statx), for a path. Throws FileException.
OSV_WIN_API FileTimes getFileTimes(const std::string& path);

// Sets the last access and last write times that are given. The creation
// time cannot be set on Linux and is left as it is. Throws FileException.
OSV_WIN_API void setFileTimes(const std::string& path, std::optional<FileTime> lastAccess,
                              std::optional<FileTime> lastWrite);

// Renames a file or folder; never replaces an existing target (the rename
// fails with AccessDenied/EEXIST, as on Windows). Uses renameat2 with
// RENAME_NOREPLACE; on file systems without it, a file is linked under the new
// name and unlinked under the old one, and a folder is renamed after checking
// that the target is free. Throws FileException naming the old path (the new one when its folder is missing).
OSV_WIN_API void renameNoReplace(const std::string& from, const std::string& to);

// Removes a file. A read-only file is refused with AccessDenied even for
// root, as the system expects (it clears the attributes first where it means
// to delete one); folders are refused too. Throws FileException.
OSV_WIN_API void removeFile(const std::string& path);

// Puts a new whole content in place: after a crash at any moment (the writer
// killed, the machine losing power) `path` holds either the old file or the
// new one, never part of either. The bytes go into a temporary file beside it
// (".<name>.writing.XXXXXX"), which is synced and renamed over the name in
// one step; then the folder is synced, so that the rename itself is kept.
// The new file gets exactly `mode`. Every stored file is written this way.
//
// A writer holds a lock on its temporary while it works; temporaries nobody
// holds were left by killed writers and are removed by the next write of the
// same file. Writers of one file still serialise among themselves (a lock of
// their own around read-change-write), or the later rename wins.
//
// Throws FileException naming `path`; until the rename the old file is
// untouched and the temporary is removed on failure. A failure to sync the
// folder after the rename is reported too: the new content is in place, but
// may not survive a power cut.
OSV_WIN_API void replaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes,
                                    mode_t mode = 0600);
OSV_WIN_API void replaceFileDurably(const std::string& path, std::string_view text, mode_t mode = 0600);

// Puts a finished file in the place of another in one step: `temporary`,
// whose bytes the caller has already synced, is renamed over `path` (both in
// one folder), then the folder is synced so that the rename survives a power
// cut. Until the rename `path` keeps its old content; from it on, its new one;
// nothing in between is ever seen under the name. This is the one replace of
// an existing file: everywhere else a rename never replaces its target
// (renameNoReplace). Throws FileException naming `path`; when the rename
// fails, both files are as they were. A failed folder sync is reported too:
// the new content is in place but may not survive a power cut.
OSV_WIN_API void replaceFileWith(const std::string& temporary, const std::string& path);

// The exception for an operation on `path` that failed with `err`. ENOENT
// becomes BadPath when the folder of the path is missing too, and
// FileNotFound only when the folder exists, as the system distinguishes them.
OSV_WIN_API FileException pathError(const std::string& path, int err);
// The same for errno as it is now.
OSV_WIN_API FileException pathError(const std::string& path);

// Whether a path names an existing file or folder (symbolic links followed).
OSV_WIN_API bool pathExists(const std::string& path);

namespace detail {
// The fallback of renameNoReplace, exposed so that tests can run it on file
// systems that have renameat2.
OSV_WIN_API void renameByLink(const std::string& from, const std::string& to);

// Called by replaceFileDurably with the name of its temporary once that is
// whole and synced, just before the rename: a test stops or kills the writer
// there. Null (the default) for none.
using BeforeRenameHook = void (*)(const std::string& temporary);
OSV_WIN_API void setBeforeRenameHook(BeforeRenameHook hook);
}  // namespace detail

}  // namespace osv::win
