#pragma once
// The layout of a FAT12 diskette: the five floppy geometries, and the boot
// sector's parameter block read from an untrusted medium or written for a new
// one. All fields are little-endian, read and written byte by byte.
//
// Boot sector fields used (offset, size):
//   0 3 jump, 3 8 OEM name, 11 2 bytes per sector, 13 1 sectors per cluster,
//   14 2 reserved sectors, 16 1 number of allocation tables, 17 2 root entries,
//   19 2 total sectors (0: the 32-bit count at 32), 21 1 media byte,
//   22 2 sectors per table, 24 2 sectors per track, 26 2 heads, 28 4 hidden
//   sectors, 32 4 total sectors, 36 1 drive number, 38 1 extended signature
//   0x29, 39 4 volume serial, 43 11 label, 54 8 "FAT12   ", 510 2 0x55 0xAA.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

inline constexpr std::uint32_t kSectorBytes = 512;
inline constexpr std::uint32_t kDirEntryBytes = 32;
// FAT12 numbers clusters 2..4085 at most.
inline constexpr std::uint32_t kFat12MaxClusters = 4084;

struct FloppyGeometry {
    std::uint32_t type;  // 1..5
    std::uint32_t sectorsPerTrack;
    std::uint32_t heads;
    std::uint32_t cylinders;
    std::uint32_t sectorsPerCluster;
    std::uint32_t rootEntries;
    std::uint8_t media;
    std::uint32_t sectorsPerFat;
    std::uint32_t totalSectors() const { return sectorsPerTrack * heads * cylinders; }
    std::uint64_t totalBytes() const { return std::uint64_t{totalSectors()} * kSectorBytes; }
};

// The geometry of floppy type 1..5; nullptr for any other.
OSV_Q32_API const FloppyGeometry* floppyGeometry(std::uint32_t type);
// The geometry whose size is exactly `bytes`; nullptr when none is.
OSV_Q32_API const FloppyGeometry* floppyGeometryForSize(std::uint64_t bytes);

// A checked parameter block. Sector numbers count from the medium's start.
struct Fat12Layout {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint8_t media = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t heads = 0;
    std::string label;  // from the extended block, trailing blanks removed; "" without one
    std::uint32_t volumeSerial = 0;

    std::uint32_t fatStart = 0;      // first sector of the first table
    std::uint32_t rootStart = 0;     // first sector of the root folder
    std::uint32_t rootSectors = 0;   //
    std::uint32_t dataStart = 0;     // first sector of cluster 2
    std::uint32_t clusterCount = 0;  // clusters 2 .. clusterCount + 1

    std::uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    std::uint64_t totalBytes() const { return std::uint64_t{totalSectors} * bytesPerSector; }
    std::uint64_t sectorOffset(std::uint32_t sector) const { return std::uint64_t{sector} * bytesPerSector; }
    std::uint64_t clusterOffset(std::uint32_t cluster) const {
        return sectorOffset(dataStart + (cluster - 2) * sectorsPerCluster);
    }
};

// Reads and checks the parameter block of a boot sector (at least 512
// bytes) of a medium of `mediumBytes` bytes: sector size a power of two from
// 512 to 4096, cluster size a power of two of at most 128 sectors, reserved
// sectors at least 1, one or two tables each large enough for every cluster,
// a root folder of whole sectors, a FAT12 cluster count (1..4084), everything
// inside the medium, and the 0x55 0xAA signature. nullopt for anything else.
OSV_Q32_API std::optional<Fat12Layout> parseFat12BootSector(std::span<const std::uint8_t> sector,
                                                            std::uint64_t mediumBytes);

// A new boot sector for a geometry: parameter block, label (cut or padded to
// 11 bytes, upper case), serial, and boot code that tells the disk cannot
// start a system and restarts after a key press.
OSV_Q32_API std::array<std::uint8_t, kSectorBytes> makeFat12BootSector(const FloppyGeometry& geometry,
                                                                       std::string_view label,
                                                                       std::uint32_t serial);

// An 11-byte directory-entry name as text: "README  TXT" gives "README.TXT",
// "NO NAME    " as a label gives "NO NAME".
OSV_Q32_API std::string fat12EntryName(std::span<const std::uint8_t> raw11, bool isLabel);

}  // namespace osv::q32
