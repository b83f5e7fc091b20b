#pragma once
// Wiping a file: its bytes overwritten in place, each pass synced, before its
// name goes.
//
// What a wipe can and cannot promise. The passes overwrite, and sync to the
// device, the bytes the file system shows for the file before the name is
// removed. They miss every copy kept elsewhere: copy-on-write and
// log-structured file systems (btrfs, ZFS, F2FS) write the new bytes to new
// blocks and leave the old ones; snapshots and backups keep their own copies;
// the ext4 journal holds data written with data=journal; an SSD remaps
// written blocks and keeps the old cells until it erases them; swap may hold
// pages of a program that read the file; a tmpfs lives in memory and swap.
// More passes change none of this. Only full-disk encryption covers those
// copies.
#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "platform/win/unique_fd.h"
#include "security-library/kvx.h"

#ifdef __cplusplus
extern "C" {
#endif

// Wipes and removes the file at `path` (a full path). Type 3: three passes
// (every byte 0x0A, then 0x05, then 0x03); type 2: one pass of 0x0A; any
// other type: no overwriting. The file is processed in 49152-byte chunks and
// each pass of each chunk is synced. Then the file is renamed to a free
// "~TCH%04x.BAK" in its folder and removed. No result: a file that cannot be
// wiped is left where it is. Only regular files are wiped, a symbolic link
// is never followed (neither it nor its target is touched), and a file that
// another holds locked against writing is left in place.
KVX_API void KVX_WipeFile(const char* path, uint16_t type);

#ifdef __cplusplus
}
#endif

namespace osv::kvx {

inline constexpr std::uint16_t kWipeOnePass = 2;
inline constexpr std::uint16_t kWipeThreePasses = 3;
inline constexpr std::size_t kWipeChunk = 49152;

// Overwrites the whole of an open regular file (to the size fstat gives now)
// with the passes of `type`, chunk by chunk, each pass of a chunk written and
// synced through the I/O seam before the next. The file keeps its length.
// False with errno set at the first failure; a type without passes does
// nothing and succeeds.
bool overwriteOpenFile(int fd, std::uint16_t type);

// The library's own temporaries: one pass of the one-pass byte over the whole
// open file, in large writes through the I/O seam, then one sync. The same
// bytes reach the device as with a sync after each chunk, which on a disk
// costs far more than the writes. False with errno set at the first failure.
bool overwriteTemporary(int fd);

// Opens the regular file `name` in the folder open as `folderFd` for reading
// and writing, never through a link and without waiting on a pipe; a
// read-only file is given its owner's write permission first (it is about to
// be overwritten). `st` receives its status. Nothing, with errno set, for a
// link, a folder, a device or a file that cannot be made writable.
win::UniqueFd openRegularForWriting(int folderFd, const std::string& name, struct stat& st);

// KVX_WipeFile with its outcome, for the operations that must know: true when
// the file was overwritten as the type asks and its name is gone.
bool wipeFile(const std::string& path, std::uint16_t type);

}  // namespace osv::kvx
