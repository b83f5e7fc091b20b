#pragma once
// Walking a hard disk's partition sectors: the master boot record, then the
// chain of extended boot records that its one extended entry starts. The
// sectors come from the machine's disk and are not trusted: every entry is
// checked against the disk's geometry before it is followed, and the walk
// ends after a bounded number of sectors.
//
// The unlock disk's table of saved sectors names them by cylinder, head and
// sector, so the walk follows CHS addresses. A link whose CHS address does
// not name the sector its LBA start gives (a chain beyond CHS reach) cannot
// be recorded faithfully and is refused rather than followed to an unrelated
// sector; so is an extended entry of type 0x0F or 0x85, whose logical drives
// would otherwise be silently left out.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "unlock-disk-builder/machine_data_layout.h"

namespace osv::tobrinel {

// Messages of the walk (the builder's strings).
inline constexpr std::uint32_t kMsgReadError = 1707;        // "Error reading from hard disk"
inline constexpr std::uint32_t kMsgInvalidTable = 1708;     // "Invalid partition table"
inline constexpr std::uint32_t kMsgTooManyExtended = 1709;  // "Too many extended partitions"

// Extended sectors a disk may have after its master boot record.
inline constexpr std::size_t kMaxExtendedSectors = 26;

struct DiskGeometry {
    std::uint16_t cylinders = 0;  // 1..1024
    std::uint16_t heads = 0;      // 1..255
    std::uint8_t sectors = 0;     // 1..63
};

struct SavedSector {
    SectorAddress at;
    std::array<std::uint8_t, 512> bytes{};
};

struct WalkResult {
    std::uint32_t message = 0;         // 0 on success, else the message that ends the walk
    std::vector<SavedSector> sectors;  // the sectors read, in order (also those before a failure)
};

// Reads one sector of the disk at head, cylinder, sector; false on failure.
using SectorReader = std::function<bool(std::uint8_t head, std::uint16_t cylinder, std::uint8_t sector,
                                        std::span<std::uint8_t, 512> out)>;

// Walks disk `drive`. With `requireSignature`, a sector that does not end in
// 0xAA55 is an invalid table too (the size estimate wants a real table).
WalkResult walkPartitionSectors(std::uint8_t drive, const DiskGeometry& geometry, const SectorReader& read,
                                bool requireSignature);

}  // namespace osv::tobrinel
