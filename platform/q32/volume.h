#pragma once
// A volume is the place an unlock set is written to: a folder of the host, or
// the root folder of a FAT12 diskette (an image file or a real floppy device).
// Both are used the same way through this interface, by name within the
// volume's root: there are no subfolders, and a name holds no '/'.
//
// Nothing here survives a crash in a defined state: a volume is a diskette
// being prepared, and a build that does not end is started again. Writers
// delete what they leave half written.
//
// Every call reports a VolumeStatus; none throws for a failure of the medium.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/q32_export.h"
#include "platform/win/files.h"

namespace osv::q32 {

enum class VolumeStatus {
    Ok = 0,
    NotFound,        // no file of that name
    DiskFull,        // no room for the data or for a directory entry (ENOSPC, EDQUOT, EFBIG too)
    WriteProtected,  // the medium, the image or the folder cannot be written
    NotReady,        // no medium in the drive, or its folder or device cannot be used
    NotFormatted,    // the medium holds no usable FAT12 file system
    BadName,         // a name the volume cannot hold (empty, '/', "." or "..", too long)
    IoError,         // any other failure
};

// "Ok", "NotFound", ... for logs and test output.
OSV_Q32_API std::string_view volumeStatusName(VolumeStatus status);

// One file of a volume's root.
struct VolumeEntry {
    std::string name;       // the long name where the volume keeps one, else the short name
    std::string shortName;  // the 8.3 name (a folder volume: the alias the layer gives it)
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;  // platform/win/attributes.h bits
    win::FileTimes times;          // creation, last access, last write
};

// An open file of a volume. Closing happens in the destructor too, but only
// close() reports whether the last data reached the medium.
class OSV_Q32_API VolumeFile {
  public:
    virtual ~VolumeFile() = default;

    // Writes at the current position and moves it on. `written` is the number
    // of bytes that went in; fewer than asked comes with DiskFull. Writing
    // past the end after a seek leaves a gap that reads as zeros.
    virtual VolumeStatus write(std::span<const std::uint8_t> data, std::size_t& written) = 0;
    // Reads from the current position; `got` is 0 at the end of the file.
    virtual VolumeStatus read(std::span<std::uint8_t> out, std::size_t& got) = 0;
    // Moves the position; beyond the end is allowed (the file grows only
    // when written).
    virtual VolumeStatus seek(std::uint64_t offset) = 0;
    virtual std::uint64_t position() const = 0;
    virtual std::uint64_t size() const = 0;
    // Puts everything written so far on the medium (data, directory entry,
    // allocation table).
    virtual VolumeStatus flush() = 0;
    // Sets the file's creation, last access and last write times. A folder
    // volume keeps access and write times only (Linux sets no birth time);
    // FAT12 keeps them as DOS times (2-second steps, local time).
    virtual VolumeStatus setTimes(const win::FileTimes& times) = 0;
    // Flushes and closes; the file can no longer be used.
    virtual VolumeStatus close() = 0;
};

class OSV_Q32_API Volume {
  public:
    virtual ~Volume() = default;

    // True for a diskette (an image or a device), false for a folder.
    virtual bool isFloppy() const = 0;
    // The path of a file of the volume as messages show it: the native path
    // for a folder, "A:\NAME" for a diskette in drive A.
    virtual std::string displayPath(std::string_view name) const = 0;
    // The native path of a file of a folder volume; nullopt for a diskette.
    virtual std::optional<std::string> nativePath(std::string_view /*name*/) const { return std::nullopt; }

    // Creates a new, empty file, replacing a file of that name (a symbolic
    // link of that name is replaced, never followed). On a diskette a full
    // root folder gives DiskFull.
    virtual VolumeStatus create(std::string_view name, std::unique_ptr<VolumeFile>& file) = 0;
    // Opens an existing file for reading, or for reading and writing.
    virtual VolumeStatus open(std::string_view name, bool writable, std::unique_ptr<VolumeFile>& file) = 0;
    // Sets a file's read-only, hidden, system and archive bits
    // (platform/win/attributes.h values; other bits ignored).
    virtual VolumeStatus setAttributes(std::string_view name, std::uint32_t attributes) = 0;
    // Deletes a file; NotFound when there is none.
    virtual VolumeStatus remove(std::string_view name) = 0;
    // The entry of a file; names compare ignoring case, and a diskette finds
    // a file by its long or its short name.
    virtual VolumeStatus find(std::string_view name, VolumeEntry& entry) = 0;
    // Every file of the root (not folders, not the volume label).
    virtual VolumeStatus list(std::vector<VolumeEntry>& entries) = 0;
    // Bytes free for new data.
    virtual VolumeStatus freeBytes(std::uint64_t& bytes) = 0;
    // The volume label without trailing blanks ("" when there is none).
    virtual VolumeStatus label(std::string& label) = 0;
};

// A folder of the host. The folder must exist when files are created in it
// (NotReady otherwise).
OSV_Q32_API std::unique_ptr<Volume> openFolderVolume(std::string folder);

// A FAT12 image file or floppy device. The medium is opened on first use and
// again after each failure, so that a caller's Retry sees a disk that was put
// right meanwhile: a missing or unusable file gives NotReady, one that may not
// be written (read-only attribute or permission, checked by the layer, root
// included) WriteProtected for every write, and one without a valid FAT12 boot
// sector NotFormatted. `displayDrive` is the drive letter shown in messages
// (0: the image's path is shown).
OSV_Q32_API std::unique_ptr<Volume> openImageVolume(std::string imagePath, char displayDrive = 0);

// Writes a whole file: create, write, set the times when given, close. On any
// failure the file is deleted again.
OSV_Q32_API VolumeStatus writeVolumeFile(Volume& volume, std::string_view name,
                                         std::span<const std::uint8_t> data,
                                         const std::optional<win::FileTimes>& times = std::nullopt);

// Reads a whole file (at most `limit` bytes; larger files give IoError).
OSV_Q32_API VolumeStatus readVolumeFile(Volume& volume, std::string_view name,
                                        std::vector<std::uint8_t>& data, std::size_t limit = 16u << 20);

}  // namespace osv::q32
