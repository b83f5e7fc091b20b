// The fixed logical drives: their three records, their boot area, and the
// current drive.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/q32/drive_table.h"
#include "platform/q32/fat_boot_sector.h"
#include "platform/q32/guard.h"
#include "platform/q32/machine_sources.h"
#include "platform/q32/q32krnld_machine.h"
#include "platform/win/byte_order.h"
#include "platform/win/registry.h"

using osv::q32::guarded;

namespace {

// Answers questions about a fixed drive, numbered from 0 for A, by opening the volume its registry
// key names and packing what it finds into byte records of fixed layout. The three record calls
// and the block read go through openVolume, which takes the path from volumePath and parses the
// first sector anew on each call, so nothing about a volume is cached. A volume without an
// accepted BPB is still served, as 512-byte sectors with no geometry. The current drive is the one
// piece of shared state and has no tie to the volumes.
constexpr int kDriveCount = 26;
constexpr std::uint8_t kDeviceTypeFixedDisk = 5;
constexpr std::uint16_t kAttributeNotRemovable = 1;

// DiskSet stores only 0 to 25 here, so DiskGet cannot return a number outside A to Z.
std::atomic<int> currentDrive{2};  // C:

// The "Volume" setting of fixed drive `drive`, made a full path; nullopt when
// the drive is not a fixed drive of the table or names no volume.
std::optional<std::string> volumePath(int drive) {
    // The range is checked before the letter is made: 25 gives Z, but 26 would give a character
    // past the alphabet and a key name that is no drive.
    if (drive < 0 || drive >= kDriveCount) return std::nullopt;
    char letter = static_cast<char>('A' + drive);
    if (osv::q32::DiskGetType(letter) != osv::q32::kDriveTypeFixed) return std::nullopt;
    auto key = osv::win::Registry::open(osv::win::RegRoot::LocalMachine,
                                        std::string(osv::q32::kDrivesKey) + "\\" + letter);
    if (!key) return std::nullopt;
    auto value = key->readString("Volume");
    // An empty setting counts as no volume, so sourcePath is not called with an empty string.
    if (!value || value->empty()) return std::nullopt;
    return osv::q32::sourcePath(*value);
}

// A fixed drive's volume, opened read-only, with its BPB when it is FAT.
struct FixedVolume {
    osv::q32::SourceFile file;
    std::uint64_t size = 0;
    // Empty when parseFatBpb refuses the first sector. That is not an error, so each use has to
    // cover the empty case.
    std::optional<osv::q32::FatBpb> bpb;

    std::uint16_t sectorSize() const { return bpb ? bpb->bytesPerSector : 512; }
    std::uint32_t totalSectors() const {
        if (bpb) return bpb->totalSectors;
        // A trailing part of a sector is dropped: 1,000,000 bytes give 1953 sectors. The cap keeps
        // a volume too large for the 32-bit field from wrapping to a small count.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(size / 512, UINT32_MAX));
    }
    std::uint16_t bootSectors() const { return bpb ? bpb->reservedSectors : 1; }
    // The geometry the BPB gives, cylinders counted to the volume's end and
    // capped as the BIOS caps them; zeros without one.
    std::uint16_t heads() const { return bpb ? bpb->heads : 0; }
    std::uint16_t sectorsPerTrack() const { return bpb ? bpb->sectorsPerTrack : 0; }
    std::uint16_t cylinders() const {
        // The parser turns geometry outside its ranges into 0, so this test also prevents a
        // division by zero below.
        if (!bpb || bpb->heads == 0 || bpb->sectorsPerTrack == 0) return 0;
        std::uint64_t perCylinder = std::uint64_t{bpb->heads} * bpb->sectorsPerTrack;
        // Both counts are 32-bit and their sum may not fit, hence the wider type. With 16 heads
        // and 63 sectors a cylinder has 1008 sectors; 63 hidden plus 1,000,000 total sectors round
        // up to 993 cylinders.
        std::uint64_t end = std::uint64_t{bpb->hiddenSectors} + bpb->totalSectors;
        return static_cast<std::uint16_t>(
            std::min<std::uint64_t>((end + perCylinder - 1) / perCylinder, 1024));
    }
    std::uint8_t fileSystem() const { return bpb ? bpb->fatBits : 0; }
};

// Opens the volume afresh and hands its file to the caller, which closes it by letting the result
// go. Callers treat nullopt as failure and return 0.
std::optional<FixedVolume> openVolume(int drive) {
    auto path = volumePath(drive);
    if (!path) {
        errno = ENODEV;
        return std::nullopt;
    }
    auto file = osv::q32::SourceFile::open(*path);
    if (!file) return std::nullopt;
    // The size may be unknown, and a volume under 512 bytes has no whole first sector to read.
    // Passing this test is also what allows the size to be dereferenced below.
    if (!file->size() || *file->size() < 512) {
        errno = EINVAL;
        return std::nullopt;
    }
    // The file is moved into the result, so from here on it is reached through v.file only.
    FixedVolume v{std::move(*file), 0, std::nullopt};
    v.size = *v.file.size();
    std::uint8_t first[512];
    if (!v.file.readAt(0, first)) return std::nullopt;
    v.bpb = osv::q32::parseFatBpb(std::span<const std::uint8_t, 512>(first), v.size);
    return v;
}

}  // namespace

extern "C" {

// Looks at the settings alone and opens nothing, so 1 does not promise that the volume can be
// read.
int DiskHasVolume(int drive) {
    return guarded(0, [&] { return volumePath(drive) ? 1 : 0; });
}

int DiskGetPhysicalType(int drive, uint8_t record[Q32_PHYSICAL_TYPE_SIZE]) {
    return guarded(0, [&] {
        if (!record) {
            errno = EINVAL;
            return 0;
        }
        // The volume is opened before the record is touched, so a failed open leaves the caller's
        // bytes as they were.
        auto v = openVolume(drive);
        if (!v) return 0;
        std::memset(record, 0, Q32_PHYSICAL_TYPE_SIZE);
        record[0] = static_cast<uint8_t>(drive);
        record[1] = kDeviceTypeFixedDisk;
        osv::win::storeU16(record + 2, kAttributeNotRemovable);
        osv::win::storeU16(record + 4, v->cylinders());
        osv::win::storeU16(record + 6, v->heads());
        osv::win::storeU16(record + 8, v->sectorsPerTrack());
        // The size in bytes fills offsets 10 to 17, which puts the FAT width at 18. That byte is 0
        // for a volume without a BPB.
        osv::win::storeU64(record + 10, v->size);
        record[18] = v->fileSystem();
        return 1;
    });
}

int DiskGetHDParams(int drive, uint8_t record[Q32_HD_PARAMS_SIZE]) {
    return guarded(0, [&] {
        if (!record) {
            errno = EINVAL;
            return 0;
        }
        auto v = openVolume(drive);
        if (!v) return 0;
        // Clearing first gives the bytes not stored below, such as offset 1, a fixed value of 0.
        std::memset(record, 0, Q32_HD_PARAMS_SIZE);
        record[0] = static_cast<uint8_t>(drive);
        osv::win::storeU16(record + 2, v->cylinders());
        osv::win::storeU16(record + 4, v->heads());
        osv::win::storeU16(record + 6, v->sectorsPerTrack());
        osv::win::storeU16(record + 8, v->sectorSize());
        osv::win::storeU32(record + 10, v->bpb ? v->bpb->hiddenSectors : 0);
        osv::win::storeU32(record + 14, v->totalSectors());
        osv::win::storeU16(record + Q32_HD_PARAMS_BOOT_SECTORS, v->bootSectors());
        return 1;
    });
}

int DiskGetAllocInfo(int drive, uint8_t record[Q32_ALLOC_INFO_SIZE]) {
    return guarded(0, [&] {
        if (!record) {
            errno = EINVAL;
            return 0;
        }
        auto v = openVolume(drive);
        if (!v) return 0;
        std::memset(record, 0, Q32_ALLOC_INFO_SIZE);
        record[0] = static_cast<uint8_t>(drive);
        record[1] = v->fileSystem();
        osv::win::storeU16(record + Q32_ALLOC_INFO_SECTOR_SIZE, v->sectorSize());
        // Without a BPB the fields from offset 4 on stay 0, except the total at offset 14, which
        // both branches store at the same place.
        if (const auto& b = v->bpb) {
            record[4] = b->sectorsPerCluster;
            osv::win::storeU16(record + 5, b->reservedSectors);
            record[7] = b->fats;
            osv::win::storeU16(record + 8, b->rootEntries);
            osv::win::storeU32(record + 10, b->sectorsPerFat);
            osv::win::storeU32(record + 14, b->totalSectors);
            osv::win::storeU32(record + 18, b->firstDataSector);
            osv::win::storeU32(record + 22, b->clusters);
            record[26] = b->media;
            osv::win::storeU32(record + 27, b->serial);
            std::copy(b->label.begin(), b->label.end(), record + 31);
            std::copy(b->typeText.begin(), b->typeText.end(), record + 42);
        } else {
            osv::win::storeU32(record + 14, v->totalSectors());
        }
        return 1;
    });
}

int DiskBlockDevice(int function, int drive, uint32_t first, uint32_t count, void* buffer) {
    // Reading is the only function: the layer never writes a machine's volume.
    if (function != Q32_BLOCK_READ) {
        errno = EPERM;
        return 0;
    }
    return guarded(0, [&] {
        // A null buffer is accepted when no sectors are asked for, as nothing is copied then.
        if (!buffer && count != 0) {
            errno = EINVAL;
            return 0;
        }
        auto v = openVolume(drive);
        if (!v) return 0;
        std::uint64_t size = v->sectorSize();
        // The sum is made in 64 bits, so a high first sector cannot wrap round to a low one. The
        // limit is the volume's size, not the BPB's total: on 1,048,576 bytes with 512-byte
        // sectors, sector 2047 is the last that can be read.
        if ((std::uint64_t{first} + count) * size > v->size) {
            errno = ENXIO;
            return 0;
        }
        // Tested after the range, so an empty read that starts past the end still fails with
        // ENXIO.
        if (count == 0) return 1;
        return v->file.readAt(first * size, {static_cast<std::uint8_t*>(buffer), count * size}) ? 1 : 0;
    });
}

int DiskGet(void) {
    return currentDrive.load();
}

int DiskSet(int drive) {
    return guarded(0, [&] {
        // A number out of range changes nothing, yet the call still returns its count.
        if (drive >= 0 && drive < kDriveCount) currentDrive.store(drive);
        int count = 0;
        // The result is the position of the highest letter, not the number of drives: a table
        // holding A and C gives 3, an empty one 0.
        for (const auto& entry : osv::q32::readDriveTable()) count = std::max(count, entry.letter - 'A' + 1);
        return count;
    });
}

int DiskGetFirstFixedDrive(void) {
    return guarded(-1, [] {
        for (const auto& entry : osv::q32::readDriveTable()) {
            // The first fixed entry in table order wins. Drive 0 is a valid answer, so failure is
            // -1 here and not 0.
            if (entry.type == osv::q32::kDriveTypeFixed) return entry.letter - 'A';
        }
        errno = ENODEV;
        return -1;
    });
}

}  // extern "C"
