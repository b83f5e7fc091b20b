// Building the headers and records of the machine-data files.
#include "unlock-disk-builder/machine_data_layout.h"

#include <algorithm>
#include <stdexcept>

#include "platform/win/byte_order.h"

namespace osv::tobrinel {

namespace {

// Builds the 512-byte blocks of the machine-data files from values the caller has already
// gathered; no input or output happens here. Each builder starts from a zero-filled block and
// stores its fields at fixed offsets, so padding and unused bytes are zero without further work.
// The signature helper relies on this too, as it copies the text without a terminator. Builders
// that take lists or spans check that they fit and throw std::invalid_argument before writing
// anything.
void putSignature(Block& b, std::string_view signature) {
    std::copy(signature.begin(), signature.end(), b.begin());
}

// The offsets are parameters because the fingerprint sits at a different place in each header; the
// text always goes 4 bytes after the checksum.
void putFingerprint(Block& b, std::size_t checksumAt, std::size_t textAt, const BiosFingerprint& bios) {
    win::storeU32(b.data() + checksumAt, bios.checksum);
    std::copy(bios.text.begin(), bios.text.end(), b.begin() + static_cast<std::ptrdiff_t>(textAt));
}

}  // namespace

BiosFingerprint biosFingerprint(std::span<const std::uint8_t, 48> tail) {
    // tail[0] is F000:FFD0.
    BiosFingerprint f;
    f.text[0] = ' ';
    std::copy_n(tail.begin() + 1, 4, f.text.begin() + 1);
    f.text[5] = 0;
    std::uint32_t sum = 0;
    // Adds all 48 bytes and then takes the excluded ones off again. Each was added first, so the
    // unsigned sum cannot drop below zero, and at most 48 * 255 = 12240 it cannot overflow.
    for (std::uint8_t b : tail) sum += b;
    sum -= tail[0];
    for (std::size_t i = 0x21; i <= 0x24; ++i) sum -= tail[i];  // FFF1..FFF4
    f.checksum = sum;
    return f;
}

Block cmosInfoHeader(const HeaderStamp& s) {
    Block b{};
    putSignature(b, kCmosSignature);
    b[40] = kDatVersion;
    b[41] = s.month;
    b[42] = s.day;
    win::storeU16(b.data() + 43, s.year);
    b[45] = s.hour;
    b[46] = s.minute;
    win::storeU16(b.data() + 47, s.dosVersion);
    putFingerprint(b, 49, 53, s.bios);
    return b;
}

// From offset 41 on, the fields sit one byte later than in cmosInfoHeader(), because the drive
// count comes before the date.
Block bootInfoHeader(const HeaderStamp& s, std::uint8_t drivesSaved) {
    Block b{};
    putSignature(b, kBootSignature);
    b[40] = kDatVersion;
    b[41] = drivesSaved;
    b[42] = s.month;
    b[43] = s.day;
    win::storeU16(b.data() + 44, s.year);
    b[46] = s.hour;
    b[47] = s.minute;
    win::storeU16(b.data() + 48, s.dosVersion);
    putFingerprint(b, 50, 54, s.bios);
    return b;
}

Block partInfoHeader(const HeaderStamp& s, std::span<const DiskRecord> disks, std::uint32_t fileLength) {
    if (disks.size() > kMaxDisksSaved) throw std::invalid_argument("at most two disks are saved");
    Block b{};
    putSignature(b, kPartitionSignature);
    b[40] = kDatVersion;
    b[43] = static_cast<std::uint8_t>(disks.size());
    win::storeU32(b.data() + 44, fileLength);
    b[48] = s.month;
    b[49] = s.day;
    win::storeU16(b.data() + 50, s.year);
    b[52] = s.hour;
    b[53] = s.minute;
    win::storeU16(b.data() + 54, s.dosVersion);
    for (std::size_t i = 0; i < disks.size(); ++i) {
        // Record 0 is at 56 and record 1 at 64, ending at 72, where the checksum starts; a third
        // record would run into the fingerprint, hence the check at the top.
        std::uint8_t* r = b.data() + 56 + i * kDiskRecordSize;
        r[0] = disks[i].drive;
        r[1] = disks[i].heads;
        win::storeU16(r + 2, disks[i].cylinders);
        r[4] = disks[i].sectorsPerTrack;
        win::storeU16(r + 5, disks[i].bytesPerSector);
        r[7] = disks[i].sectorsSaved;
    }
    putFingerprint(b, 72, 76, s.bios);
    return b;
}

Block sectorTable(std::span<const SectorAddress> sectors) {
    // 512 / 9 gives 56 whole entries, with 8 bytes left over.
    if (sectors.size() > kDatBlock / kSectorEntrySize) throw std::invalid_argument("sector table overflows");
    Block b{};
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        std::uint8_t* e = b.data() + i * kSectorEntrySize;
        e[0] = sectors[i].drive;
        e[1] = sectors[i].head;
        win::storeU16(e + 2, sectors[i].cylinder);
        e[4] = sectors[i].sector;
    }
    return b;
}

Block driveRecordBlock(std::span<const std::uint8_t> physical, std::span<const std::uint8_t> hdParams,
                       std::span<const std::uint8_t> alloc) {
    // Each part must end by the start of the next: 126 bytes at 0 end before 146, 28 at 146 end at
    // 174, before 194, and 79 at 194 end at 273, within the block.
    if (kDrivePhysicalAt + physical.size() > kDriveHdParamsAt ||
        kDriveHdParamsAt + hdParams.size() > kDriveAllocAt || kDriveAllocAt + alloc.size() > kDatBlock)
        throw std::invalid_argument("drive records overlap");
    Block b{};
    std::copy(physical.begin(), physical.end(), b.begin() + kDrivePhysicalAt);
    std::copy(hdParams.begin(), hdParams.end(), b.begin() + kDriveHdParamsAt);
    std::copy(alloc.begin(), alloc.end(), b.begin() + kDriveAllocAt);
    return b;
}

}  // namespace osv::tobrinel
