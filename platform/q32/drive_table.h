#pragma once
// The machine's drives. Linux has no drive letters, so the machine keeps a
// table of them in the registry, one key per letter under
// HKEY_LOCAL_MACHINE\Software\Quenlark\Ostrival\Machine\Drives\<letter>:
//   "Type"         dword   12 a floppy drive, 3 a fixed drive
//   "FloppyType"   dword   floppies: 1 360K, 2 720K, 3 1.2 MB, 4 1.44 MB, 5 2.88 MB
//   "ImageFolder"  string  floppies: the folder of the diskette images RESCUE<k>.IMG
//   "Device"       string  floppies: a block device instead of images
//   "Folder"       string  fixed drives: the folder that stands for the drive's root
// Relative folders are taken from the machine root. Without the Drives key the
// machine has two drives: A:, a 1.44 MB floppy drive with its images in the
// root's floppy/A/, and C:, the boot drive, the root's boot/ (where the
// machine's AUTOEXEC.BAT, CONFIG.SYS and system files lie). There are no
// compressed drives.
//
// A floppy drive holds one diskette at a time, per process: the image of the
// disk the user last inserted (insertFloppyImage), or the device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/q32_export.h"
#include "platform/q32/volume.h"

namespace osv::q32 {

inline constexpr std::uint32_t kDriveTypeNone = 0;
inline constexpr std::uint32_t kDriveTypeFixed = 3;
inline constexpr std::uint32_t kDriveTypeFloppy = 12;

inline constexpr const char* kDrivesKey = "Software\\Quenlark\\Ostrival\\Machine\\Drives";

// Windows error numbers that VolumeLabelGet returns.
inline constexpr int kErrorNotReady = 21;
inline constexpr int kErrorUnrecognizedVolume = 1005;

struct DriveEntry {
    char letter = 0;  // 'A'..'Z'
    std::uint32_t type = kDriveTypeNone;
    std::uint32_t floppyType = 0;  // 1..5 for floppy drives
    std::string imageFolder;       // floppy drive on image files (full path)
    std::string device;            // floppy drive on a block device (full path)
    std::string folder;            // fixed drive (full path)
    friend bool operator==(const DriveEntry&, const DriveEntry&) = default;
};

// The table in letter order (the defaults when the Drives key is absent).
// Entries with an unknown type or a letter outside A..Z are left out.
OSV_Q32_API std::vector<DriveEntry> readDriveTable();
// One drive; nullopt when the machine has none of that letter (case ignored).
OSV_Q32_API std::optional<DriveEntry> findDrive(char letter);
// Writes an entry (creating the Drives key: from then on only its entries
// count, so the first write of a test or installation writes every drive it
// wants). Throws osv::win::RegistryError.
OSV_Q32_API void writeDriveEntry(const DriveEntry& entry);
OSV_Q32_API bool removeDriveEntry(char letter);
// The defaults for this machine root.
OSV_Q32_API std::vector<DriveEntry> defaultDriveTable();

// kDriveTypeFloppy, kDriveTypeFixed, or kDriveTypeNone when there is no such drive.
OSV_Q32_API std::uint32_t DiskGetType(char letter);
// 1..5 for a floppy drive, 0 for any other drive.
OSV_Q32_API std::uint32_t DiskGetFloppyType(char letter);
// The drive the machine starts from: the fixed drive C: when it exists, else
// the first fixed drive, else 0.
OSV_Q32_API char DiskGetBootDrive();
// The first floppy drive, or 0.
OSV_Q32_API char DiskGetFirstFloppyDrive();
// The folder of a fixed drive; nullopt for other drives.
OSV_Q32_API std::optional<std::string> driveFolder(char letter);

// A DOS path ("C:\DOS\MOUSE.COM", "c:/dos", "\DOS" on the boot drive) as a
// native path on a fixed drive of the table, each component found ignoring
// case where it exists (the rest kept as written); nullopt for a drive that
// is not fixed, or a path that is not absolute.
OSV_Q32_API std::optional<std::string> dosPathToNative(std::string_view dosPath);

// "RESCUE<k>.IMG".
OSV_Q32_API std::string floppyImageName(unsigned disk);

// Puts diskette k (1..) in a floppy drive on images: the image RESCUE<k>.IMG
// of the drive's image folder, created blank (all zeros, the drive type's
// size) when missing; the folder is created when missing. A device drive
// keeps its device. 0, or kErrorNotReady when the folder or image cannot be
// used (the drive is then empty).
OSV_Q32_API int insertFloppyImage(char letter, unsigned disk);
// Takes the diskette out (the drive is empty).
OSV_Q32_API void ejectFloppy(char letter);
// The image or device in a floppy drive; nullopt when empty. A device drive
// is never empty.
OSV_Q32_API std::optional<std::string> insertedMedium(char letter);

// Whether a block device may be used as a floppy: a block device, not
// mounted, whose size is one of the five floppy sizes. Nothing else is ever
// opened for writing as a diskette.
OSV_Q32_API bool isUsableFloppyDevice(const std::string& device);

// The volume label of the disk in a drive, without trailing blanks: 0 on
// success, kErrorNotReady for an empty drive or a medium that cannot be read,
// kErrorUnrecognizedVolume for a diskette without a FAT12 file system. A
// fixed drive reports an empty label.
OSV_Q32_API int VolumeLabelGet(char letter, std::string& label);

// The volume of a drive: the diskette in a floppy drive (an empty drive gives
// a volume whose every call reports NotReady), the folder of a fixed drive;
// nullptr for a letter the machine has not.
OSV_Q32_API std::unique_ptr<Volume> openDriveVolume(char letter);

}  // namespace osv::q32
