#pragma once
// The BIOS parameter block of a FAT volume's first sector, read from a
// machine's fixed volume. The sector comes from outside, so every field is
// checked before anything is worked out from it, and a block that does not
// hold together is no FAT volume at all.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/q32/q32krnld.h"

namespace osv::q32 {

struct FatBpb {
    std::uint16_t bytesPerSector = 0;  // 512, 1024, 2048 or 4096
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;  // >= 1; the boot area
    std::uint8_t fats = 0;
    std::uint16_t rootEntries = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t totalSectors = 0;
    std::uint8_t media = 0;
    std::uint16_t sectorsPerTrack = 0;  // as written; 0 when outside 1..63
    std::uint16_t heads = 0;            // as written; 0 when outside 1..255
    std::uint32_t hiddenSectors = 0;
    std::uint32_t firstDataSector = 0;
    std::uint32_t clusters = 0;
    std::uint8_t fatBits = 0;  // 12, 16 or 32
    std::uint32_t serial = 0;
    std::array<std::uint8_t, 11> label{};    // blanks when the block has no extended part
    std::array<std::uint8_t, 8> typeText{};  // likewise
};

// The block of a first sector, for a volume of `volumeBytes`; nullopt when
// the sector is not a FAT boot sector or names more than the volume holds.
Q32KRNLD_API std::optional<FatBpb> parseFatBpb(std::span<const std::uint8_t, 512> sector,
                                               std::uint64_t volumeBytes);

}  // namespace osv::q32
