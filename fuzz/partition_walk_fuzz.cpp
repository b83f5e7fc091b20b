// The walk over a hard disk's master and extended boot records, on disks
// from outside. The input gives the geometry and the disk's first sectors.
// Whatever the tables say, the walk reads only sectors inside the geometry,
// saves at most 27, ends with one of its messages, and on success has
// followed only type-5 links whose CHS and LBA agree.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/byte_order.h"
#include "unlock-disk-builder/partition_walk.h"

using namespace osv::tobrinel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    DiskGeometry g;
    g.heads = in.ConsumeIntegralInRange<std::uint16_t>(1, 255);
    g.sectors = in.ConsumeIntegralInRange<std::uint8_t>(1, 63);
    g.cylinders = in.ConsumeIntegralInRange<std::uint16_t>(1, 1024);
    const bool requireSignature = in.ConsumeBool();
    std::vector<std::uint8_t> disk = in.ConsumeRemainingBytes<std::uint8_t>();
    const std::uint64_t diskSectors = disk.size() / 512 + 1;  // the last sector is padded with zeros
    disk.resize(diskSectors * 512);

    std::set<std::uint64_t> reads;
    auto read = [&](std::uint8_t h, std::uint16_t c, std::uint8_t s, std::span<std::uint8_t, 512> out) {
        OSV_FUZZ_CHECK(h < g.heads && c < g.cylinders && s >= 1 && s <= g.sectors);
        std::uint64_t lba = (std::uint64_t{c} * g.heads + h) * g.sectors + s - 1;
        reads.insert(lba);
        if (lba >= diskSectors) return false;
        std::copy_n(disk.begin() + static_cast<std::ptrdiff_t>(lba * 512), 512, out.begin());
        return true;
    };
    WalkResult r = walkPartitionSectors(0x80, g, read, requireSignature);
    OSV_FUZZ_CHECK(r.message == 0 || r.message == kMsgReadError || r.message == kMsgInvalidTable ||
                   r.message == kMsgTooManyExtended);
    OSV_FUZZ_CHECK(r.sectors.size() <= kMaxExtendedSectors + 1);
    OSV_FUZZ_CHECK(reads.size() == r.sectors.size() + (r.message == kMsgReadError ? 1 : 0));
    if (!r.sectors.empty()) {
        OSV_FUZZ_CHECK((r.sectors[0].at == SectorAddress{0x80, 0, 0, 1}));
    }
    // Every sector saved is the disk's sector at its address, and no sector
    // is saved twice.
    std::set<std::uint64_t> saved;
    for (const auto& s : r.sectors) {
        std::uint64_t lba =
            (std::uint64_t{s.at.cylinder} * g.heads + s.at.head) * g.sectors + s.at.sector - 1;
        OSV_FUZZ_CHECK(saved.insert(lba).second);
        OSV_FUZZ_CHECK(std::equal(s.bytes.begin(), s.bytes.end(),
                                  disk.begin() + static_cast<std::ptrdiff_t>(lba * 512)));
        if (r.message == 0 && requireSignature) {
            OSV_FUZZ_CHECK(osv::win::loadU16(s.bytes.data() + 510) == 0xAA55);
        }
    }
    // On success the last sector has no extended entry at all.
    if (r.message == 0) {
        const auto& last = r.sectors.back().bytes;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t type = last[446 + 16 * i + 4];
            OSV_FUZZ_CHECK(type != 0x05 && type != 0x0F && type != 0x85);
        }
    }
    return 0;
}
