#pragma once
// The three machine-data files of an unlock disk, CMOSINFO.DAT, BOOTINFO.DAT
// and PARTINFO.DAT (layouts in machine_data_layout.h), generated at build
// time from the machine's read-only sources through Q32KRNLD and written
// through a destination volume, a folder or a FAT12 diskette alike.
//
// Each writer returns true when the file is complete. On any failure it shows
// its message (strings 1701-1709, with the file's path where the text has
// one), closes and deletes what it wrote, and returns false; nothing half
// written is left on the unlock disk.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/q32/volume.h"
#include "unlock-disk-builder/machine_data_layout.h"

namespace osv::tobrinel {

// Messages of the writers.
inline constexpr std::uint32_t kMsgCannotCreate = 1701;  // "Error creating %s"
inline constexpr std::uint32_t kMsgCannotWrite = 1702;   // "Error writing to %s"
inline constexpr std::uint32_t kMsgNoSpace = 1703;       // "No space on drive to write %s"
inline constexpr std::uint32_t kMsgParameters = 1704;    // "Error reading disk parameters"
inline constexpr std::uint32_t kMsgNoPartitions = 1705;  // "No partitions to save"
inline constexpr std::uint32_t kMsgNoMemory = 1706;      // "Not enough memory"

// The size used for planning when a file's real size cannot be worked out.
inline constexpr std::uint32_t kFallbackEstimate = 3096;

bool writeCmosInfo(q32::Volume& volume, std::string_view name, std::uint32_t owner);
bool writeBootInfo(q32::Volume& volume, std::string_view name, std::uint32_t owner);
bool writePartInfo(q32::Volume& volume, std::string_view name, std::uint32_t owner);

// Sizes for planning before the files exist. CMOSINFO.DAT is always
// kCmosInfoSize. BOOTINFO.DAT: the header block, then for each fixed drive
// with a volume 512 bytes and its boot area. PARTINFO.DAT: (disks + 1) * 512
// and 512 per partition sector, walked as the writer walks but also
// requiring the 0xAA55 signature. Either gives kFallbackEstimate when it
// cannot be worked out.
std::uint32_t estimateBootInfoSize();
std::uint32_t estimatePartInfoSize();

// Whether the machine has a source for a kind at all (a CMOS source; a fixed
// drive with a volume; a hard disk). A kind without one cannot be set up.
bool hasCmosSource();
bool hasBootSource();
bool hasPartitionSource();

// The header fields from the clock, DOSGetVersion and the BIOS area; nullopt
// when the BIOS source cannot be read.
std::optional<HeaderStamp> readHeaderStamp();

// The fixed drives BOOTINFO.DAT saves, in letter order (0 = A:): from the
// first fixed drive to the last logical drive, each fixed drive with a
// volume.
std::vector<int> bootInfoDrives();

}  // namespace osv::tobrinel
