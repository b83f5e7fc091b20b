#pragma once
// The byte layouts of the three machine-data files, CMOSINFO.DAT,
// BOOTINFO.DAT and PARTINFO.DAT. The unlock disk's own programs read them, so
// every field sits at a fixed offset, little-endian, packed; nothing here is
// a struct cast over bytes.
//
// Each file starts with a 512-byte header block: a signature text padded
// with zeros to 40 bytes, the format version 2, the local date and time of
// writing, the DOS version word and a fingerprint of the BIOS, so that the
// unlock disk can tell whether it is restoring onto the machine it came from.
// The headers differ in where these fields sit:
//
//   CMOSINFO.DAT (576 bytes)      BOOTINFO.DAT                PARTINFO.DAT
//   0   signature[40]             0   signature[40]           0   signature[40]
//   40  u8 version 2              40  u8 version 2            40  u8 version 2
//   41  u8 month                  41  u8 drives saved         41  2 bytes zero
//   42  u8 day                    42  u8 month                43  u8 disks saved (1, 2)
//   43  u16 year                  43  u8 day                  44  u32 file length
//   45  u8 hour                   44  u16 year                48  u8 month
//   46  u8 minute                 46  u8 hour                 49  u8 day
//   47  u16 DOS version           47  u8 minute               50  u16 year
//   49  u32 BIOS checksum         48  u16 DOS version         52  u8 hour
//   53  6 bytes BIOS text         50  u32 BIOS checksum       53  u8 minute
//   59..511 zero                  54  6 bytes BIOS text       54  u16 DOS version
//   512 CMOS bytes 0..63          60..511 zero                56  disk record [2] (8 bytes each)
//                                 512 drive records           72  u32 BIOS checksum
//                                                             76  6 bytes BIOS text
//                                                             82..511 zero
//                                                             (i+1)*512 sector table of disk i
//                                                             (n+1)*512 the saved sectors
//
// BOOTINFO.DAT drive record: a zero-filled 512-byte block with the drive's
// physical-drive record (126 bytes) at 0, hard-disk parameter record (28) at
// 146 and allocation record (79) at 194 (layouts in
// platform/q32/q32krnld_machine.h), followed by the drive's boot area.
//
// PARTINFO.DAT disk record (8 bytes): u8 BIOS drive number, u8 heads, u16
// cylinders, u8 sectors per track, u16 bytes per sector (512), u8 sectors
// saved (1..27). Sector table: a zero-filled 512-byte block of 9-byte
// entries, one per saved sector in order: u8 drive, u8 head, u16 cylinder,
// u8 sector, 4 zero bytes.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace osv::tobrinel {

inline constexpr std::size_t kDatBlock = 512;
inline constexpr std::size_t kCmosInfoSize = 576;
inline constexpr std::size_t kCmosBytesSaved = 64;
inline constexpr std::uint8_t kDatVersion = 2;
inline constexpr std::size_t kSignatureField = 40;

// Signature texts (the builder's strings 1710-1712), trailing blank included.
inline constexpr std::string_view kCmosSignature = "QLKC CMOS Tables ";
inline constexpr std::string_view kBootSignature = "QLKC Boot Record Tables ";
inline constexpr std::string_view kPartitionSignature = "QLKC Partition Tables ";

// Offsets of the drive record's three parts.
inline constexpr std::size_t kDrivePhysicalAt = 0;
inline constexpr std::size_t kDriveHdParamsAt = 146;
inline constexpr std::size_t kDriveAllocAt = 194;

inline constexpr std::size_t kDiskRecordSize = 8;
inline constexpr std::size_t kSectorEntrySize = 9;
inline constexpr std::size_t kMaxDisksSaved = 2;

// The BIOS fingerprint: a blank, the four bytes at F000:FFD1..FFD4 and a
// zero; and the sum of the 48 bytes at F000:FFD0..FFFF less the byte at
// FFD0 and the four at FFF1..FFF4, unsigned, in 32 bits.
struct BiosFingerprint {
    std::array<std::uint8_t, 6> text{};
    std::uint32_t checksum = 0;
};
BiosFingerprint biosFingerprint(std::span<const std::uint8_t, 48> tail);

// What every header carries besides its signature.
struct HeaderStamp {
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint16_t year = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint16_t dosVersion = 0;
    BiosFingerprint bios;
};

using Block = std::array<std::uint8_t, kDatBlock>;

Block cmosInfoHeader(const HeaderStamp& stamp);
Block bootInfoHeader(const HeaderStamp& stamp, std::uint8_t drivesSaved);

struct DiskRecord {
    std::uint8_t drive = 0;
    std::uint8_t heads = 0;
    std::uint16_t cylinders = 0;
    std::uint8_t sectorsPerTrack = 0;
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsSaved = 0;
};
// `disks` holds at most kMaxDisksSaved records.
Block partInfoHeader(const HeaderStamp& stamp, std::span<const DiskRecord> disks, std::uint32_t fileLength);

struct SectorAddress {
    std::uint8_t drive = 0;
    std::uint8_t head = 0;
    std::uint16_t cylinder = 0;
    std::uint8_t sector = 0;
    friend bool operator==(const SectorAddress&, const SectorAddress&) = default;
};
// A disk's sector table; at most 56 entries fit a block, and a disk never
// saves more than 27.
Block sectorTable(std::span<const SectorAddress> sectors);

// A BOOTINFO.DAT drive record's first block from the three records.
Block driveRecordBlock(std::span<const std::uint8_t> physical, std::span<const std::uint8_t> hdParams,
                       std::span<const std::uint8_t> alloc);

}  // namespace osv::tobrinel
