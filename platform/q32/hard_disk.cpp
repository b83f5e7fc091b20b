// Physical hard disks: their geometry and single-sector reads by CHS.
#include <cerrno>

#include "platform/q32/guard.h"
#include "platform/q32/machine_sources.h"
#include "platform/q32/q32krnld_machine.h"

using osv::q32::guarded;

extern "C" {

// Returns 1 on success and 0 on failure. The disk is opened and the disks counted before `info` is
// filled, so a failure leaves the caller's structure unchanged.
int DiskGetPhysicalInfo(uint8_t drive, Q32PHYSICALINFO* info) {
    return guarded(0, [&] {
        if (!info) {
            errno = EINVAL;
            return 0;
        }
        auto disk = osv::q32::openPhysicalDisk(drive);
        if (!disk) return 0;
        unsigned drives = osv::q32::physicalDiskCount();
        info->drive = drive;
        // The field has 8 bits: 300 disks are reported as 255, where a plain cast would give 44.
        info->drives = static_cast<uint8_t>(drives > 255 ? 255 : drives);
        info->heads = disk->heads;
        info->cylinders = disk->cylinders;
        info->sectorsPerTrack = disk->sectors;
        return 1;
    });
}

int DiskAbsOperation(int operation, uint8_t drive, uint8_t head, uint16_t cylinder, uint8_t sector,
                     void* buffer) {
    // Reading is all the layer can do: nothing here writes, formats or
    // verifies a machine's disk.
    if (operation != Q32_DISK_READ) {
        errno = EPERM;
        return Q32_DISK_BAD_COMMAND;
    }
    return guarded(Q32_DISK_READ_ERROR, [&] {
        if (!buffer) {
            errno = EINVAL;
            return Q32_DISK_BAD_COMMAND;
        }
        auto disk = osv::q32::openPhysicalDisk(drive);
        if (!disk) return Q32_DISK_NOT_READY;
        // Heads and cylinders count from 0 but sectors from 1, hence the different comparisons.
        if (head >= disk->heads || cylinder >= disk->cylinders || sector < 1 || sector > disk->sectors) {
            errno = EINVAL;
            return Q32_DISK_NOT_FOUND;
        }
        // With 16 heads and 63 sectors, cylinder 2, head 3, sector 4 gives (2 * 16 + 3) * 63 + 3 =
        // 2208.
        std::uint64_t lba = (std::uint64_t{cylinder} * disk->heads + head) * disk->sectors + (sector - 1u);
        // The geometry may describe more than the disk holds, so the sector's end is checked
        // against the real size.
        if ((lba + 1) * 512 > disk->sizeBytes) {
            errno = ENXIO;
            return Q32_DISK_NOT_FOUND;
        }
        if (!disk->file.readAt(lba * 512, {static_cast<std::uint8_t*>(buffer), 512}))
            return Q32_DISK_READ_ERROR;
        return Q32_DISK_OK;
    });
}

// The sector byte holds the sector in its low six bits and cylinder bits 8 and 9 in its top two.
// Bytes 0xC5 and 0x12 give sector 5 and cylinder 0x312, which is 786.
int DiskUnscrambleBIOSCoding(uint8_t sectorByte, uint8_t cylinderByte, uint16_t* cylinder, uint8_t* sector) {
    if (!cylinder || !sector) {
        errno = EINVAL;
        return 0;
    }
    *sector = static_cast<uint8_t>(sectorByte & 0x3F);
    *cylinder = static_cast<uint16_t>(((sectorByte & 0xC0u) << 2) | cylinderByte);
    return 1;
}

}  // extern "C"
