#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/win/export.h"

namespace osv::win {

// File attribute bits, with the values the system stores and compares.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// The extended attribute that keeps the bits Linux has no place for.
inline constexpr const char* kAttributeXattrName = "user.osv.attrib";
// The bits kept there: hidden, system and archive (and read-only for folders,
// see below).
inline constexpr std::uint32_t kAttributeXattrBits =
    kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive;

// The attributes of a file or folder (symbolic links followed):
// - read-only: for a file, none of its write permission bits is set; for a
//   folder, the bit as last set (a read-only folder still takes new files);
// - hidden, system, archive: as last set, from the extended attribute;
// - directory for folders;
// - normal when no other bit is set.
// Nothing sets archive by itself. Throws FileException when the path cannot
// be read.
OSV_WIN_API std::uint32_t getFileAttributes(const std::string& path);

// The same for a path whose mode bits the caller has already read.
OSV_WIN_API std::uint32_t attributesFromMode(const std::string& path, mode_t mode);

// Sets read-only, hidden, system and archive as `attributes` says; the
// directory and normal bits and unknown bits are ignored. Read-only on a file
// clears every write bit; taking it away gives the owner write permission
// back. Where the file system keeps no extended attributes, hidden, system and
// archive are dropped silently: they only inform. Throws FileException.
OSV_WIN_API void setFileAttributes(const std::string& path, std::uint32_t attributes);

// Sets or clears only the read-only bit.
OSV_WIN_API void setReadOnly(const std::string& path, bool readOnly);

// Whether this process may write the file: an existing file must not be
// read-only (root included, though the kernel would let root write it) and
// must be writable for us; a missing file must have a writable folder.
OSV_WIN_API bool isWritable(const std::string& path);

// isWritable, or FileException(AccessDenied) naming the path.
OSV_WIN_API void checkWritable(const std::string& path);

}  // namespace osv::win
