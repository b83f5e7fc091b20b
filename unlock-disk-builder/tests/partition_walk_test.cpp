// The walk over a disk's master and extended boot records, on disks held in
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "unlock-disk-builder/partition_walk.h"
#include "unlock-disk-builder/tests/disk_image.h"

using namespace osv::tobrinel;
using osv::tobrinel::testing::Chs;
using osv::tobrinel::testing::DiskImage;

namespace {

// Runs walkPartitionSectors on synthetic disks and checks the records it collects, in order, and
// the message it ends with, where 0 means success. chainedDisk lays out a partition table with a
// chain of extended records, a test may then damage the disk or wrap the reader, and walk passes
// on the disk's geometry with the reader from readerOf. The extended records lie one cylinder
// apart, at sectors 2016, 3024 and so on, and the sector numbers written in the tests depend on
// that layout.
constexpr std::uint8_t kDrive = 0x80;

// The reader keeps a reference to the disk, so the disk must outlive it, and a later change to the
// disk is seen by later reads.
SectorReader readerOf(DiskImage& disk, int* reads = nullptr) {
    return [&disk, reads](std::uint8_t h, std::uint16_t c, std::uint8_t s, std::span<std::uint8_t, 512> out) {
        if (reads) ++*reads;
        // Sectors count from 1, heads and cylinders from 0. With 16 heads and 63 sectors, cylinder
        // 2, head 0, sector 1 gives (2 * 16 + 0) * 63 + 1 - 1 = 2016.
        std::uint64_t lba = (std::uint64_t{c} * disk.heads() + h) * disk.sectorsPerTrack() + s - 1;
        if (lba >= disk.sectorCount()) return false;
        auto it = disk.sectors().find(lba);
        // A sector within the disk that the image does not hold reads as zeros; only one past the
        // end fails.
        if (it == disk.sectors().end())
            std::fill(out.begin(), out.end(), 0);
        else
            std::copy(it->second.begin(), it->second.end(), out.begin());
        return true;
    };
}

WalkResult walk(DiskImage& disk, bool requireSignature = false) {
    DiskGeometry g{disk.cylinders(), disk.heads(), disk.sectorsPerTrack()};
    return walkPartitionSectors(kDrive, g, readerOf(disk), requireSignature);
}

// A disk of 64 cylinders, 16 heads, 63 sectors with one primary partition
// and, when `logicals` > 0, an extended partition with that many logical
// drives chained one after the other.
DiskImage chainedDisk(int logicals) {
    DiskImage d(64, 16, 63);
    d.entry(0, 0, 0x06, 63, 63, 1000, 0x80);
    if (logicals == 0) return d;
    std::uint64_t extStart = 2016;  // cylinder 2
    std::uint32_t each = 1008;      // one cylinder per logical drive
    d.entry(0, 1, 0x05, extStart, static_cast<std::uint32_t>(extStart), each * logicals);
    for (int i = 0; i < logicals; ++i) {
        std::uint64_t ebr = extStart + std::uint64_t{each} * i;
        // The logical drive's start is counted from its own record: it begins 63 sectors, one
        // track, after it and fills the remaining 945 of the cylinder.
        d.entry(ebr, 0, 0x83, ebr + 63, 63, each - 63);
        if (i + 1 < logicals) {
            std::uint64_t next = ebr + each;
            // Unlike the drive's entry, the link is counted from the start of the extended
            // partition. With three logical drives the record at 3024 links to 4032 and stores
            // 4032 - 2016 = 2016. The last record has no link, which ends the chain.
            d.entry(ebr, 1, 0x05, next, static_cast<std::uint32_t>(next - extStart), each);
        }
    }
    return d;
}

}  // namespace

TEST(PartitionWalk, FollowsTheChainInOrder) {
    for (int logicals : {0, 1, 3, 26}) {
        DiskImage d = chainedDisk(logicals);
        WalkResult r = walk(d);
        ASSERT_EQ(r.message, 0u) << logicals;
        // One master record plus one extended record per logical drive.
        ASSERT_EQ(r.sectors.size(), static_cast<std::size_t>(logicals + 1));
        EXPECT_EQ(r.sectors[0].at, (SectorAddress{kDrive, 0, 0, 1}));
        for (int i = 1; i <= logicals; ++i) {
            // The 26th record is at 2016 + 1008 * 25 = 27216, which is cylinder 27, head 0, sector
            // 1.
            Chs c = d.chsOf(2016 + 1008ull * (i - 1));
            EXPECT_EQ(r.sectors[i].at, (SectorAddress{kDrive, c.head, c.cylinder, c.sector})) << i;
            EXPECT_EQ(std::vector<std::uint8_t>(r.sectors[i].bytes.begin(), r.sectors[i].bytes.end()),
                      d.sector(2016 + 1008ull * (i - 1)));
        }
    }
}

TEST(PartitionWalk, RefusesWhatItCannotRecordFaithfully) {
    struct Case {
        std::string name;
        std::function<void(DiskImage&)> damage;
        std::uint32_t message;
        std::size_t sectorsRead;
    };
    // sectorsRead includes the refused record, so damage in sector 0 gives 1 and damage at 3024
    // gives 3. The looping chain also ends at 3: the walk stops before it reads 2016 a second
    // time, well short of the limit of 26.
    const Case cases[] = {
        {"type 0 with boot indicator 0x80", [](DiskImage& d) { d.rawEntry(0, 3)[0] = 0x80; },
         kMsgInvalidTable, 1},
        {"two extended entries", [](DiskImage& d) { d.entry(0, 2, 0x05, 40000, 40000, 100); },
         kMsgInvalidTable, 1},
        {"extended type 0x0F", [](DiskImage& d) { d.rawEntry(0, 1)[4] = 0x0F; }, kMsgInvalidTable, 1},
        {"extended type 0x85 in a logical drive's record",
         [](DiskImage& d) { d.rawEntry(2016, 1)[4] = 0x85; }, kMsgInvalidTable, 2},
        {"start head past the heads", [](DiskImage& d) { d.rawEntry(0, 0)[1] = 16; }, kMsgInvalidTable, 1},
        {"start sector 0", [](DiskImage& d) { d.rawEntry(0, 0)[2] &= 0xC0; }, kMsgInvalidTable, 1},
        {"start sector 63 is the track's last and valid",
         [](DiskImage& d) {
             // The top two bits of this byte belong to the cylinder, so the mask keeps them and
             // only the six sector bits change.
             d.rawEntry(0, 0)[2] = static_cast<std::uint8_t>((d.rawEntry(0, 0)[2] & 0xC0) | 0x3F);
         },
         0, 3},  // 63 is the last sector of the track, so still valid
        {"start cylinder past the disk", [](DiskImage& d) { d.rawEntry(0, 0)[3] = 64; }, kMsgInvalidTable, 1},
        {"no sectors", [](DiskImage& d) { osv::win::storeU32(d.rawEntry(0, 0) + 12, 0); }, kMsgInvalidTable,
         1},
        {"a logical drive's record is damaged", [](DiskImage& d) { d.rawEntry(3024, 0)[1] = 200; },
         kMsgInvalidTable, 3},
        {"link whose CHS does not name its LBA",
         [](DiskImage& d) { osv::win::storeU32(d.rawEntry(0, 1) + 8, 2017); }, kMsgInvalidTable, 1},
        {"extended entry past CHS reach",
         [](DiskImage& d) {
             // The explicit CHS replaces the one that would match sector 2016. Cylinder 1023 is
             // the highest that ten bits can hold, and the disk ends at cylinder 63.
             Chs far{1023, 15, 63};
             d.entry(0, 1, 0x05, 2016, 2016, 2016, 0, &far);
         },
         kMsgInvalidTable, 1},
        {"link counted from the disk instead of the extended partition",
         [](DiskImage& d) { osv::win::storeU32(d.rawEntry(2016, 1) + 8, 3024); }, kMsgInvalidTable, 2},
        {"chain that loops on itself", [](DiskImage& d) { d.entry(3024, 1, 0x05, 2016, 0, 1008); },
         kMsgTooManyExtended, 3},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh disk, with records at 0, 2016 and 3024, so no damage
        // carries over to the next.
        DiskImage d = chainedDisk(2);
        c.damage(d);
        WalkResult r = walk(d);
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.sectors.size(), c.sectorsRead) << c.name;
    }
}

TEST(PartitionWalk, TwentySixExtendedSectorsAndNoMore) {
    DiskImage ok = chainedDisk(26);
    EXPECT_EQ(walk(ok).message, 0u);
    DiskImage over = chainedDisk(27);
    WalkResult r = walk(over);
    EXPECT_EQ(r.message, kMsgTooManyExtended);
    // The master record and 26 extended ones make 27, and they stay in the result although the
    // walk ends with a message.
    EXPECT_EQ(r.sectors.size(), 27u);  // the 28th is never read
}

TEST(PartitionWalk, ReadFailureAndTheSignatureCheck) {
    DiskImage d = chainedDisk(1);
    int reads = 0;
    DiskGeometry g{d.cylinders(), d.heads(), d.sectorsPerTrack()};
    SectorReader good = readerOf(d);
    auto failing = [&](std::uint8_t h, std::uint16_t c, std::uint8_t s, std::span<std::uint8_t, 512> out) {
        ++reads;
        // The master record on cylinder 0 reads normally; for other cylinders the call fails
        // without reaching the good reader.
        return c == 0 && good(h, c, s, out);  // the extended sector lies on cylinder 2
    };
    WalkResult r = walkPartitionSectors(kDrive, g, failing, false);
    EXPECT_EQ(r.message, kMsgReadError);
    // One read for each record: the failed one is not tried again.
    EXPECT_EQ(reads, 2);

    // Clears the signature of the extended record only, which shows that the check covers the
    // records along the chain as well as the master.
    osv::win::storeU16(d.sector(2016).data() + 510, 0);
    EXPECT_EQ(walk(d, false).message, 0u);
    EXPECT_EQ(walk(d, true).message, kMsgInvalidTable);

    DiskImage blank(4, 2, 9);
    blank.sector(0).assign(512, 0);  // no signature, no entries
    // A table of zeros counts as a disk without partitions, so only the signature check refuses
    // it.
    EXPECT_EQ(walk(blank, false).message, 0u);
    EXPECT_EQ(walk(blank, true).message, kMsgInvalidTable);

    // A geometry with no cylinders is refused even though the reader could deliver the sectors.
    EXPECT_EQ(walkPartitionSectors(kDrive, {0, 16, 63}, readerOf(d), false).message, kMsgInvalidTable);
}
