#pragma once
// The temporaries of the protected-file operations and the wipe, beside the
// file in its own folder: "~ENC" (a protected file being built), "~DEC" (a
// plaintext being built), "~TCH" (a wiped file on its way out), then four
// lower-case hexadecimal digits and ".BAK". The digits start from the low 16
// bits of the tick count (the clock seam) and go up while the name is taken,
// so a test with a fake clock knows the name in advance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/unique_fd.h"

namespace osv::kvx {

inline constexpr std::string_view kEncryptTemporaryPrefix = "~ENC";
inline constexpr std::string_view kDecryptTemporaryPrefix = "~DEC";
inline constexpr std::string_view kWipeTemporaryPrefix = "~TCH";
// The mark of a file being changed in place ("~REN%04x.BAK"): a whole
// content of the file (its new content; an earlier form of the change kept
// the old one), synced, with the file's name in its origin attribute. Never
// wiped by the recovery: it is renamed over the file.
inline constexpr std::string_view kRenameBackupPrefix = "~REN";
// The extended attribute naming the file a "~REN" belongs to.
inline constexpr const char* kOriginXattrName = "user.osv.origin";

// "~ENC" and 0x1a2b give "~ENC1a2b.BAK".
std::string temporaryName(std::string_view prefix, std::uint16_t number);

// Whether a name is exactly one of ours: ~ENC, ~DEC or ~TCH, four hexadecimal
// digits and ".BAK", case ignored. "~encyclopedia.bak" is not.
bool isTemporaryName(std::string_view name);
// Whether a name is exactly the mark of an in-place change: "~REN", four
// hexadecimal digits and ".BAK", case ignored.
bool isRenameBackupName(std::string_view name);

// The folder part of a path ("." for a bare name, "/" for a file in the root)
// and the name part.
std::string folderOf(const std::string& path);
std::string namePartOf(const std::string& path);

// A temporary created exclusively (never an existing name, never through a
// link) in the folder open as `folderFd`, mode 0600, with a lock held on it
// for as long as the descriptor lives: the recovery leaves alone whatever a
// running operation holds.
struct CreatedTemporary {
    std::string name;
    win::UniqueFd fd;
};
// Nothing, with errno set, when no name could be had or the file could not
// be made or locked.
std::optional<CreatedTemporary> createTemporary(int folderFd, std::string_view prefix);

// Renames `name` in the folder open as `folderFd` to a free temporary name,
// never replacing anything: the new name, or nothing with errno set.
std::optional<std::string> renameToTemporary(int folderFd, const std::string& name, std::string_view prefix);

// Takes the operation's lock on an open file: a write lock for a file open
// for writing, a read lock otherwise; without waiting. False with errno
// (EAGAIN: someone else holds a lock that conflicts).
bool lockOpenFile(int fd, bool exclusive);

}  // namespace osv::kvx
