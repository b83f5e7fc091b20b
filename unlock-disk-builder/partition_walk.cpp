// Walking the master boot record and the extended boot records of a disk.
#include "unlock-disk-builder/partition_walk.h"

#include <set>

#include "platform/q32/q32krnld_machine.h"
#include "platform/win/byte_order.h"

namespace osv::tobrinel {

namespace {

// Follows a disk's chain of partition tables from its first sector through each extended partition
// link, collecting the sectors in the order met. Each pass reads one sector, checks its four
// entries against the geometry and picks the single link to read next. A table without a link ends
// the walk normally. A fault sets a message and returns with the sectors gathered so far still in
// the result, so callers must test the message before using them.
constexpr std::size_t kTableAt = 446;
constexpr std::size_t kEntrySize = 16;

struct Entry {
    std::uint8_t boot;
    std::uint8_t type;
    std::uint8_t head;
    std::uint16_t cylinder;
    std::uint8_t sector;
    std::uint32_t lbaStart;
    std::uint32_t count;
};

Entry readEntry(const std::uint8_t* e) {
    Entry x{};
    x.boot = e[0];
    x.head = e[1];
    // The table packs the top two cylinder bits into the sector byte: 0x41 and 0x02 mean sector 1,
    // cylinder 258.
    DiskUnscrambleBIOSCoding(e[2], e[3], &x.cylinder, &x.sector);
    x.type = e[4];
    x.lbaStart = win::loadU32(e + 8);
    x.count = win::loadU32(e + 12);
    return x;
}

bool isExtended(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

}  // namespace

WalkResult walkPartitionSectors(std::uint8_t drive, const DiskGeometry& g, const SectorReader& read,
                                bool requireSignature) {
    WalkResult result;
    if (g.cylinders == 0 || g.heads == 0 || g.sectors == 0) {
        result.message = kMsgInvalidTable;
        return result;
    }
    auto lbaOf = [&](std::uint8_t head, std::uint16_t cylinder, std::uint8_t sector) {
        // Sectors count from 1, hence the - 1. With 16 heads and 63 sectors, cylinder 0, head 1,
        // sector 1 is 63 and cylinder 1, head 0, sector 1 is 1008.
        return (std::uint64_t{cylinder} * g.heads + head) * g.sectors + sector - 1;
    };

    SectorAddress at{drive, 0, 0, 1};
    std::uint64_t extendedBase = 0;  // where the first extended partition starts
    // Holds 0 from the start, so a link back to the master boot record counts as a repeat.
    std::set<std::uint64_t> visited{0};
    for (;;) {
        SavedSector saved;
        saved.at = at;
        if (!read(at.head, at.cylinder, at.sector, saved.bytes)) {
            result.message = kMsgReadError;
            return result;
        }
        result.sectors.push_back(saved);
        // Points into the stored copy, which stays put until the next pass adds a sector.
        const std::uint8_t* s = result.sectors.back().bytes.data();
        if (requireSignature && win::loadU16(s + 510) != 0xAA55) {
            result.message = kMsgInvalidTable;
            return result;
        }

        int extendedCount = 0;
        Entry link{};
        for (std::size_t i = 0; i < 4; ++i) {
            Entry e = readEntry(s + kTableAt + i * kEntrySize);
            if (e.type == 0) {
                if (e.boot != 0) {
                    result.message = kMsgInvalidTable;
                    return result;
                }
                continue;
            }
            if (e.head >= g.heads || e.cylinder >= g.cylinders || e.sector < 1 || e.sector > g.sectors ||
                e.count == 0) {
                result.message = kMsgInvalidTable;
                return result;
            }
            if (isExtended(e.type)) {
                ++extendedCount;
                link = e;
            }
        }
        if (extendedCount == 0) return result;
        // Types 0x0F and 0x85 count as extended but are not followed; a table whose link has one
        // of them is reported as invalid.
        if (extendedCount > 1 || link.type != 0x05) {
            result.message = kMsgInvalidTable;
            return result;
        }
        // The master boot record gives the extended partition's start from the
        // disk's first sector; every later link counts from that start.
        bool first = result.sectors.size() == 1;
        // If the first link starts at 1008 and a later one holds 2000, the later sector is 3008,
        // whichever sector held the link.
        std::uint64_t lba = std::uint64_t{link.lbaStart} + (first ? 0 : extendedBase);
        if (lba != lbaOf(link.head, link.cylinder, link.sector)) {
            result.message = kMsgInvalidTable;
            return result;
        }
        if (first) extendedBase = lba;
        // Tested before the next read, so the result never exceeds the first sector plus
        // kMaxExtendedSectors more, and a chain that loops back ends here.
        if (result.sectors.size() > kMaxExtendedSectors || !visited.insert(lba).second) {
            result.message = kMsgTooManyExtended;
            return result;
        }
        at = SectorAddress{drive, link.head, link.cylinder, link.sector};
    }
}

}  // namespace osv::tobrinel
