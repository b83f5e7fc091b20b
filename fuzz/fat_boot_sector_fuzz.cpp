// The BIOS parameter block of a fixed volume's first sector, from outside.
// A block that is taken must hold together: its boot area and its FATs lie
// inside the volume, the cluster count follows from its fields, and the FAT
// can hold an entry for every cluster.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/q32/fat_boot_sector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint64_t volumeBytes = in.ConsumeIntegral<std::uint64_t>() >> in.ConsumeIntegralInRange(0, 63);
    std::array<std::uint8_t, 512> sector{};
    auto bytes = in.ConsumeRemainingBytes<std::uint8_t>();
    std::copy_n(bytes.begin(), std::min(bytes.size(), sector.size()), sector.begin());

    auto bpb = osv::q32::parseFatBpb(sector, volumeBytes);
    if (!bpb) return 0;
    const std::uint64_t bps = bpb->bytesPerSector;
    OSV_FUZZ_CHECK(bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0);
    OSV_FUZZ_CHECK(bpb->reservedSectors >= 1 && bpb->fats >= 1 && bpb->sectorsPerCluster >= 1);
    OSV_FUZZ_CHECK(std::uint64_t{bpb->totalSectors} * bps <= volumeBytes);
    OSV_FUZZ_CHECK(std::uint64_t{bpb->reservedSectors} * bps <= volumeBytes);
    OSV_FUZZ_CHECK(bpb->firstDataSector < bpb->totalSectors);
    OSV_FUZZ_CHECK(bpb->clusters >= 1);
    OSV_FUZZ_CHECK(std::uint64_t{bpb->clusters} * bpb->sectorsPerCluster <=
                   bpb->totalSectors - bpb->firstDataSector);
    OSV_FUZZ_CHECK(bpb->fatBits == 12 || bpb->fatBits == 16 || bpb->fatBits == 32);
    OSV_FUZZ_CHECK(std::uint64_t{bpb->sectorsPerFat} * bps * 8 >=
                   (std::uint64_t{bpb->clusters} + 2) * bpb->fatBits);
    OSV_FUZZ_CHECK(bpb->heads <= 255 && bpb->sectorsPerTrack <= 63);
    return 0;
}
