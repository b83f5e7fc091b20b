// Writing CMOSINFO.DAT, BOOTINFO.DAT and PARTINFO.DAT, and their estimates.
#include "unlock-disk-builder/machine_data_files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/q32/drive_table.h"
#include "platform/q32/q32krnld_machine.h"
#include "platform/win/byte_order.h"
#include "unlock-disk-builder/machine_data_messages.h"
#include "unlock-disk-builder/partition_walk.h"

namespace osv::tobrinel {

namespace {

// Copies CMOS bytes, boot areas and partition sectors from the machine into files on a volume, and
// works out the size of two of these files beforehand. Each writer sends its output through a
// DatFile, which must be created, written and then committed; an early return leaves the cleanup
// to its destructor. The boot and partition writers skip the front of the file, write the body,
// and then go back for the header. The estimates list drives and disks with the same helpers as
// the writers.
constexpr std::uint8_t kFirstHardDisk = 0x80;
// The boot area is read and written in pieces of this many bytes at most.
constexpr std::size_t kBootAreaChunk = 32 * 1024;

// A machine-data file being written. Unless committed, it is closed and
// deleted when the object goes, so no half-written file stays behind.
class DatFile {
  public:
    // Touches nothing on the volume, so fail() can report an unreadable source before create().
    // The volume is held by reference and must outlive this object.
    DatFile(q32::Volume& volume, std::string_view name, std::uint32_t owner)
        : volume_(volume), name_(name), owner_(owner) {}
    ~DatFile() { discard(); }
    DatFile(const DatFile&) = delete;
    DatFile& operator=(const DatFile&) = delete;

    // Must succeed before seek(), write() or commit(), which use file_ without a check. created_
    // is set only here, so a failed create leads to no removal later.
    bool create() {
        if (volume_.create(name_, file_) != q32::VolumeStatus::Ok || !file_) {
            file_.reset();
            fail(kMsgCannotCreate);
            return false;
        }
        created_ = true;
        return true;
    }

    bool seek(std::uint64_t offset) {
        if (file_->seek(offset) != q32::VolumeStatus::Ok) return fail(kMsgCannotWrite);
        return true;
    }

    bool write(std::span<const std::uint8_t> data) {
        std::size_t written = 0;
        q32::VolumeStatus status = file_->write(data, written);
        // Success needs both Ok and the full count: 300 of 512 bytes with Ok is reported as no
        // space, 0 of 512 with Ok as a write error.
        if (status == q32::VolumeStatus::Ok && written == data.size()) return true;
        // A write that put nothing down failed; one that stopped short, or
        // found the disk full, ran out of room.
        bool full = status == q32::VolumeStatus::DiskFull || (written > 0 && written < data.size());
        return fail(full ? kMsgNoSpace : kMsgCannotWrite);
    }

    // The close itself can fail. file_ is released either way, but created_ stays true after a
    // failure, so the destructor still deletes the file; clearing it is what lets the file remain.
    bool commit() {
        q32::VolumeStatus status = file_->close();
        file_.reset();
        if (status != q32::VolumeStatus::Ok)
            return fail(status == q32::VolumeStatus::DiskFull ? kMsgNoSpace : kMsgCannotWrite);
        created_ = false;
        return true;
    }

    // Shows a message with the file's path and gives false.
    bool fail(std::uint32_t message) {
        showMachineDataMessage(owner_, message, volume_.displayPath(name_));
        return false;
    }

  private:
    // Closes before removing, so the file is not deleted while open. After a successful commit()
    // both tests are false and nothing happens.
    void discard() {
        if (file_) {
            file_->close();
            file_.reset();
        }
        if (created_) {
            volume_.remove(name_);
            created_ = false;
        }
    }

    q32::Volume& volume_;
    std::string name_;
    std::uint32_t owner_;
    std::unique_ptr<q32::VolumeFile> file_;
    bool created_ = false;
};

// Lists the disks from 0x80 upwards. One unreadable disk fails the whole list and puts the reason
// in message, which is left untouched on success.
std::optional<std::vector<Q32PHYSICALINFO>> physicalDisks(std::uint32_t& message) {
    Q32PHYSICALINFO first{};
    // Cleared first, since an ENODEV left by an earlier call would turn a read failure into
    // kMsgNoPartitions.
    errno = 0;
    if (!DiskGetPhysicalInfo(kFirstHardDisk, &first)) {
        message = errno == ENODEV ? kMsgNoPartitions : kMsgParameters;
        return std::nullopt;
    }
    // The first disk is listed whatever its record says: a drive count of 0 still gives one disk,
    // and a count of 3 is cut to two, 0x80 and 0x81.
    std::vector<Q32PHYSICALINFO> disks{first};
    std::size_t count = std::min<std::size_t>(first.drives, kMaxDisksSaved);
    for (std::size_t i = 1; i < count; ++i) {
        Q32PHYSICALINFO info{};
        if (!DiskGetPhysicalInfo(static_cast<std::uint8_t>(kFirstHardDisk + i), &info)) {
            message = kMsgParameters;
            return std::nullopt;
        }
        disks.push_back(info);
    }
    return disks;
}

// Gives the walk a reader bound to this disk. The reader only turns the read status into true or
// false; judging the sectors and choosing the next one is left to walkPartitionSectors().
WalkResult walkDisk(const Q32PHYSICALINFO& info, bool requireSignature) {
    DiskGeometry g{info.cylinders, info.heads, static_cast<std::uint8_t>(info.sectorsPerTrack)};
    auto read = [drive = info.drive](std::uint8_t head, std::uint16_t cylinder, std::uint8_t sector,
                                     std::span<std::uint8_t, 512> out) {
        return DiskAbsOperation(Q32_DISK_READ, drive, head, cylinder, sector, out.data()) == Q32_DISK_OK;
    };
    return walkPartitionSectors(info.drive, g, read, requireSignature);
}

// The three records of a fixed drive.
struct DriveRecords {
    std::uint8_t physical[Q32_PHYSICAL_TYPE_SIZE];
    std::uint8_t hdParams[Q32_HD_PARAMS_SIZE];
    std::uint8_t alloc[Q32_ALLOC_INFO_SIZE];
    std::uint64_t bootAreaBytes() const {
        // The first factor is widened so that the product is formed in 64 bits; two 16-bit values
        // near 65535 would overflow a signed int.
        return std::uint64_t{win::loadU16(hdParams + Q32_HD_PARAMS_BOOT_SECTORS)} *
               win::loadU16(alloc + Q32_ALLOC_INFO_SECTOR_SIZE);
    }
};

// Stops at the first record that cannot be read, so after false the contents of r must not be
// used.
bool readDriveRecords(int drive, DriveRecords& r) {
    return DiskGetPhysicalType(drive, r.physical) && DiskGetHDParams(drive, r.hdParams) &&
           DiskGetAllocInfo(drive, r.alloc);
}

// Puts the current drive back when the object goes.
class CurrentDriveKeeper {
  public:
    // Notes the drive at construction, so it has to be built before the first DiskSet() that
    // changes the drive.
    CurrentDriveKeeper() : drive_(DiskGet()) {}
    ~CurrentDriveKeeper() { DiskSet(drive_); }
    CurrentDriveKeeper(const CurrentDriveKeeper&) = delete;
    CurrentDriveKeeper& operator=(const CurrentDriveKeeper&) = delete;
    int drive() const { return drive_; }

  private:
    int drive_;
};

}  // namespace

std::optional<HeaderStamp> readHeaderStamp() {
    std::uint8_t tail[48];
    // From 0xFFD0, 48 bytes run to 0xFFFF, the last byte of the segment, and fill exactly the span
    // that biosFingerprint() takes.
    if (!MemCopyPhysical(0xF000, 0xFFD0, tail, sizeof tail)) return std::nullopt;
    HeaderStamp s;
    s.bios = biosFingerprint(tail);
    std::uint8_t second = 0, hundredths = 0;
    if (!DOSGetDate(&s.month, &s.day, &s.year) || !DOSGetTime(&s.hour, &s.minute, &second, &hundredths))
        return std::nullopt;
    s.dosVersion = DOSGetVersion();
    return s;
}

bool hasCmosSource() {
    return CMOSPresent() != 0;
}

bool hasBootSource() {
    return !bootInfoDrives().empty();
}

bool hasPartitionSource() {
    Q32PHYSICALINFO info{};
    errno = 0;
    // A disk that is named but cannot be read is still a source: the build
    // then says why it cannot save it.
    return DiskGetPhysicalInfo(kFirstHardDisk, &info) != 0 || errno != ENODEV;
}

std::vector<int> bootInfoDrives() {
    std::vector<int> drives;
    int first = DiskGetFirstFixedDrive();
    if (first < 0) return drives;
    CurrentDriveKeeper keep;
    // Selecting the drive that is already current is done for the return value, which serves as
    // the exclusive upper bound. It is held at 26 so that the letter below cannot pass Z. With
    // first 2 and last 5, C:, D: and E: are tried.
    int last = std::min(DiskSet(keep.drive()), 26);
    for (int d = first; d < last; ++d) {
        if (q32::DiskGetType(static_cast<char>('A' + d)) == q32::kDriveTypeFixed && DiskHasVolume(d))
            drives.push_back(d);
    }
    return drives;
}

bool writeCmosInfo(q32::Volume& volume, std::string_view name, std::uint32_t owner) {
    std::uint8_t cmos[kCmosBytesSaved];
    DatFile file(volume, name, owner);
    // The CMOS bytes and the stamp are read before create(), so a failing source leaves the volume
    // untouched.
    for (std::uint32_t i = 0; i < kCmosBytesSaved; ++i) {
        if (!CMOSRead(i, &cmos[i])) return file.fail(kMsgParameters);
    }
    auto stamp = readHeaderStamp();
    if (!stamp) return file.fail(kMsgParameters);
    if (!file.create()) return false;
    Block header = cmosInfoHeader(*stamp);
    return file.write(header) && file.write(cmos) && file.commit();
}

bool writeBootInfo(q32::Volume& volume, std::string_view name, std::uint32_t owner) {
    DatFile file(volume, name, owner);
    auto stamp = readHeaderStamp();
    if (!stamp) return file.fail(kMsgParameters);
    // The first block is left for the header, so the first drive record starts at offset 512.
    if (!file.create() || !file.seek(kDatBlock)) return false;

    std::vector<int> drives = bootInfoDrives();
    // Declared after file and so destroyed before it: on an early return the current drive is
    // restored before the DatFile removes anything.
    CurrentDriveKeeper keep;
    std::vector<std::uint8_t> chunk;
    try {
        chunk.resize(kBootAreaChunk);
    } catch (const std::bad_alloc&) {
        return file.fail(kMsgNoMemory);
    }
    for (int d : drives) {
        DiskSet(d);
        DriveRecords r{};
        if (!readDriveRecords(d, r)) return file.fail(kMsgParameters);
        Block block = driveRecordBlock(r.physical, r.hdParams, r.alloc);
        if (!file.write(block)) return false;

        std::uint32_t sectorSize = win::loadU16(r.alloc + Q32_ALLOC_INFO_SECTOR_SIZE);
        std::uint32_t sectors = win::loadU16(r.hdParams + Q32_HD_PARAMS_BOOT_SECTORS);
        // A size of 0 would divide by zero below, and one larger than the chunk would make
        // perChunk 0, so that done would never advance.
        if (sectorSize == 0 || sectorSize > kBootAreaChunk) return file.fail(kMsgParameters);
        // With 512-byte sectors this is 64, so a boot area of 100 sectors goes as 64 and then 36.
        // An area of 0 sectors leaves just the record block.
        std::uint32_t perChunk = static_cast<std::uint32_t>(kBootAreaChunk / sectorSize);
        for (std::uint32_t done = 0; done < sectors;) {
            std::uint32_t n = std::min(perChunk, sectors - done);
            if (!DiskBlockDevice(Q32_BLOCK_READ, d, done, n, chunk.data())) return file.fail(kMsgReadError);
            if (!file.write({chunk.data(), std::size_t{n} * sectorSize})) return false;
            done += n;
        }
    }
    Block header = bootInfoHeader(*stamp, static_cast<std::uint8_t>(drives.size()));
    return file.seek(0) && file.write(header) && file.commit();
}

bool writePartInfo(q32::Volume& volume, std::string_view name, std::uint32_t owner) {
    DatFile file(volume, name, owner);
    std::uint32_t message = 0;
    auto disks = physicalDisks(message);
    if (!disks) return file.fail(message);
    auto stamp = readHeaderStamp();
    if (!stamp) return file.fail(kMsgParameters);
    if (!file.create()) return false;
    std::size_t n = disks->size();
    // Leaves room for the header and one table per disk; with two disks the saved sectors start at
    // 1536.
    if (!file.seek((n + 1) * kDatBlock)) return false;

    std::vector<DiskRecord> records;
    std::vector<Block> tables;
    std::uint64_t length = (n + 1) * kDatBlock;
    for (const auto& info : *disks) {
        // The signature is not required here, so a sector lacking it is still saved, whereas
        // estimatePartInfoSize() gives kFallbackEstimate for such a disk.
        WalkResult walk = walkDisk(info, false);
        if (walk.message != 0) return file.fail(walk.message);
        std::vector<SectorAddress> addresses;
        for (const auto& s : walk.sectors) {
            if (!file.write(s.bytes)) return false;
            addresses.push_back(s.at);
            length += kDatBlock;
        }
        // Heads are capped at 255 because 256 would become 0 in the 8-bit field. Records and
        // tables are added in step, so entry i of both belongs to disk i.
        records.push_back(DiskRecord{info.drive,
                                     static_cast<std::uint8_t>(std::min<unsigned>(info.heads, 255)),
                                     info.cylinders, static_cast<std::uint8_t>(info.sectorsPerTrack), 512,
                                     static_cast<std::uint8_t>(walk.sectors.size())});
        tables.push_back(sectorTable(addresses));
    }
    // By now length covers the whole file: one disk with 3 sectors gives 1024 + 3 * 512 = 2560.
    // The tables written after the header end exactly where the saved sectors begin.
    Block header = partInfoHeader(*stamp, records, static_cast<std::uint32_t>(length));
    if (!file.seek(0) || !file.write(header)) return false;
    for (const auto& table : tables) {
        if (!file.write(table)) return false;
    }
    return file.commit();
}

std::uint32_t estimateBootInfoSize() {
    try {
        // Starts with the header block; one drive with a single 512-byte boot sector brings the
        // total to 512 + 512 + 512 = 1536.
        std::uint64_t total = kDatBlock;
        for (int d : bootInfoDrives()) {
            DriveRecords r{};
            if (!readDriveRecords(d, r)) return kFallbackEstimate;
            total += kDatBlock + r.bootAreaBytes();
        }
        // The 64-bit sum lets an oversized total be noticed here instead of wrapping to a small
        // one.
        return total > UINT32_MAX ? kFallbackEstimate : static_cast<std::uint32_t>(total);
    } catch (const std::bad_alloc&) {
        return kFallbackEstimate;
    }
}

std::uint32_t estimatePartInfoSize() {
    try {
        std::uint32_t message = 0;
        auto disks = physicalDisks(message);
        if (!disks) return kFallbackEstimate;
        std::uint64_t total = (disks->size() + 1) * kDatBlock;
        for (const auto& info : *disks) {
            WalkResult walk = walkDisk(info, true);
            // One disk that cannot be walked discards the whole sum, since a partial total would
            // pass for a real size.
            if (walk.message != 0) return kFallbackEstimate;
            total += walk.sectors.size() * kDatBlock;
        }
        return static_cast<std::uint32_t>(total);
    } catch (const std::bad_alloc&) {
        return kFallbackEstimate;
    }
}

}  // namespace osv::tobrinel
