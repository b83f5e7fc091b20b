#pragma once
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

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
}  // namespace detail

}  // namespace osv::win
