// Checking and reading the BIOS parameter block of a FAT volume.
#include "platform/q32/fat_boot_sector.h"

#include <algorithm>

#include "platform/win/byte_order.h"

namespace osv::q32 {

namespace {

bool powerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

std::optional<FatBpb> parseFatBpb(std::span<const std::uint8_t, 512> sector, std::uint64_t volumeBytes) {
    const std::uint8_t* s = sector.data();
    if (!((s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9)) return std::nullopt;

    FatBpb bpb;
    bpb.bytesPerSector = win::loadU16(s + 11);
    bpb.sectorsPerCluster = s[13];
    bpb.reservedSectors = win::loadU16(s + 14);
    bpb.fats = s[16];
    bpb.rootEntries = win::loadU16(s + 17);
    std::uint16_t total16 = win::loadU16(s + 19);
    bpb.media = s[21];
    std::uint16_t fat16 = win::loadU16(s + 22);
    std::uint16_t spt = win::loadU16(s + 24);
    std::uint16_t heads = win::loadU16(s + 26);
    bpb.hiddenSectors = win::loadU32(s + 28);
    std::uint32_t total32 = win::loadU32(s + 32);

    if (bpb.bytesPerSector < 512 || bpb.bytesPerSector > 4096 || !powerOfTwo(bpb.bytesPerSector))
        return std::nullopt;
    if (!powerOfTwo(bpb.sectorsPerCluster) || bpb.reservedSectors == 0 || bpb.fats == 0) return std::nullopt;
    if (bpb.media != 0xF0 && bpb.media < 0xF8) return std::nullopt;

    bpb.totalSectors = total16 != 0 ? total16 : total32;
    bool fat32Layout = fat16 == 0;
    bpb.sectorsPerFat = fat32Layout ? win::loadU32(s + 36) : fat16;
    if (bpb.totalSectors == 0 || bpb.sectorsPerFat == 0) return std::nullopt;
    if (std::uint64_t{bpb.totalSectors} * bpb.bytesPerSector > volumeBytes) return std::nullopt;

    std::uint64_t rootSectors =
        (std::uint64_t{bpb.rootEntries} * 32 + bpb.bytesPerSector - 1) / bpb.bytesPerSector;
    std::uint64_t firstData = bpb.reservedSectors + std::uint64_t{bpb.fats} * bpb.sectorsPerFat + rootSectors;
    if (firstData >= bpb.totalSectors) return std::nullopt;
    bpb.firstDataSector = static_cast<std::uint32_t>(firstData);
    bpb.clusters = static_cast<std::uint32_t>((bpb.totalSectors - firstData) / bpb.sectorsPerCluster);
    if (bpb.clusters == 0) return std::nullopt;
    // The layout tells FAT32 (a 32-bit FAT size, no root-directory area)
    // from the others, as formatters make small FAT32 volumes too; the
    // cluster count tells FAT12 from FAT16.
    if (fat32Layout)
        bpb.fatBits = 32;
    else
        bpb.fatBits = bpb.clusters < 4085 ? 12 : 16;
    if (fat32Layout && bpb.rootEntries != 0) return std::nullopt;
    // Every FAT must hold an entry for each cluster.
    std::uint64_t fatBytes = std::uint64_t{bpb.sectorsPerFat} * bpb.bytesPerSector;
    if (fatBytes * 8 < (std::uint64_t{bpb.clusters} + 2) * bpb.fatBits) return std::nullopt;

    bpb.sectorsPerTrack = (spt >= 1 && spt <= 63) ? spt : 0;
    bpb.heads = (heads >= 1 && heads <= 255) ? heads : 0;

    bpb.label.fill(' ');
    bpb.typeText.fill(' ');
    // The extended block: signature 0x29 at 38 (FAT12/16) or 66 (FAT32).
    std::size_t ext = fat32Layout ? 64 : 36;
    if (s[ext + 2] == 0x29) {
        bpb.serial = win::loadU32(s + ext + 3);
        std::copy_n(s + ext + 7, 11, bpb.label.begin());
        std::copy_n(s + ext + 18, 8, bpb.typeText.begin());
    }
    return bpb;
}

}  // namespace osv::q32
