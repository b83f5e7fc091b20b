// The five floppy geometries and the FAT12 boot sector.
#include "platform/q32/fat12_layout.h"

#include <algorithm>

#include "platform/win/byte_order.h"
#include "platform/win/text.h"

namespace osv::q32 {
namespace {

// sectors per track, heads, cylinders, sectors per cluster, root entries, media, sectors per table
constexpr FloppyGeometry kGeometries[] = {
    {1, 9, 2, 40, 2, 112, 0xFD, 2},  {2, 9, 2, 80, 2, 112, 0xF9, 3},  {3, 15, 2, 80, 1, 224, 0xF9, 7},
    {4, 18, 2, 80, 1, 224, 0xF0, 9}, {5, 36, 2, 80, 2, 240, 0xF0, 9},
};

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 12 & 11 is 8. Zero
// would pass that test too, so it is refused first.
bool powerOfTwo(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The boot code: print the message at 0x7C5A through the video BIOS, wait
// for a key, then let the BIOS try the next boot device.
constexpr std::uint8_t kBootCode[] = {
    0x31, 0xC0,        // xor ax,ax
    0x8E, 0xD8,        // mov ds,ax
    0xBE, 0x5A, 0x7C,  // mov si,0x7C5A
    0xFC,              // cld
    0xAC,              // lodsb
    0x84, 0xC0,        // test al,al
    0x74, 0x09,        // jz done
    0xB4, 0x0E,        // mov ah,0x0E
    0xBB, 0x07, 0x00,  // mov bx,7
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp lodsb
    0x31, 0xC0,        // done: xor ax,ax
    0xCD, 0x16,        // int 0x16
    0xCD, 0x19,        // int 0x19
};
// The terminating zero is part of the array and is what ends the print loop in the boot code.
constexpr char kBootMessage[] =
    "\r\nThis disk cannot start a system.\r\n"
    "Remove it and press any key to restart.\r\n";
// The code starts right after the 8-byte file system text at offset 54.
constexpr std::size_t kBootCodeOffset = 0x3E;
constexpr std::size_t kBootMessageOffset = 0x5A;
// The boot code holds the message's address as a fixed number: the BIOS loads the sector at
// 0x7C00, and 0x7C00 + 0x5A is 0x7C5A. Code of another length must change both that operand and
// the offset.
static_assert(kBootCodeOffset + sizeof(kBootCode) == kBootMessageOffset);
// Keeps the last two bytes free for the signature.
static_assert(kBootMessageOffset + sizeof(kBootMessage) <= 510);

}  // namespace

// The pointer leads into the constant table, so it stays valid and is not to be freed.
const FloppyGeometry* floppyGeometry(std::uint32_t type) {
    for (const auto& g : kGeometries)
        if (g.type == type) return &g;
    return nullptr;
}

// The five sizes all differ, so a size names at most one type: 2880 sectors of 512 bytes, 1474560
// bytes, give type 4.
const FloppyGeometry* floppyGeometryForSize(std::uint64_t bytes) {
    for (const auto& g : kGeometries)
        if (g.totalBytes() == bytes) return &g;
    return nullptr;
}

std::optional<Fat12Layout> parseFat12BootSector(std::span<const std::uint8_t> s, std::uint64_t mediumBytes) {
    using win::loadU16;
    using win::loadU32;
    // All fixed offsets used below lie within these first 512 bytes.
    if (s.size() < kSectorBytes) return std::nullopt;
    if (s[510] != 0x55 || s[511] != 0xAA) return std::nullopt;
    Fat12Layout l;
    l.bytesPerSector = loadU16(&s[11]);
    l.sectorsPerCluster = s[13];
    l.reservedSectors = loadU16(&s[14]);
    l.fatCount = s[16];
    l.rootEntries = loadU16(&s[17]);
    std::uint32_t total16 = loadU16(&s[19]);
    l.totalSectors = total16 ? total16 : loadU32(&s[32]);
    l.media = s[21];
    l.sectorsPerFat = loadU16(&s[22]);
    l.sectorsPerTrack = loadU16(&s[24]);
    l.heads = loadU16(&s[26]);

    // Must precede the divisions below, which rely on a sector size that is not zero; the cluster
    // size check does the same for the cluster count.
    if (!powerOfTwo(l.bytesPerSector) || l.bytesPerSector < 512 || l.bytesPerSector > 4096)
        return std::nullopt;
    if (!powerOfTwo(l.sectorsPerCluster) || l.sectorsPerCluster > 128) return std::nullopt;
    if (l.reservedSectors < 1 || l.fatCount < 1 || l.fatCount > 2 || l.sectorsPerFat < 1) return std::nullopt;
    if (l.rootEntries == 0 || (std::uint64_t{l.rootEntries} * kDirEntryBytes) % l.bytesPerSector != 0)
        return std::nullopt;
    if (l.media < 0xF0) return std::nullopt;

    // The sums are 64-bit so that field values from the medium cannot overflow them. For the 1.44
    // MB geometry the root starts at 1 + 2 * 9 = 19 and takes 224 * 32 / 512 = 14 sectors, so data
    // starts at 33 and 2880 - 33 = 2847 clusters remain.
    std::uint64_t rootStart = std::uint64_t{l.reservedSectors} + std::uint64_t{l.fatCount} * l.sectorsPerFat;
    std::uint64_t rootSectors = std::uint64_t{l.rootEntries} * kDirEntryBytes / l.bytesPerSector;
    std::uint64_t dataStart = rootStart + rootSectors;
    // Also keeps the unsigned subtraction below from wrapping.
    if (l.totalSectors <= dataStart) return std::nullopt;
    std::uint64_t clusters = (l.totalSectors - dataStart) / l.sectorsPerCluster;
    if (clusters < 1 || clusters > kFat12MaxClusters) return std::nullopt;
    // Every cluster (and the two reserved entries) must have a table entry.
    if ((clusters + 2) * 3 / 2 + 1 > std::uint64_t{l.sectorsPerFat} * l.bytesPerSector) return std::nullopt;
    // The volume may be smaller than its medium, but not larger.
    if (std::uint64_t{l.totalSectors} * l.bytesPerSector > mediumBytes) return std::nullopt;

    l.fatStart = l.reservedSectors;
    l.rootStart = static_cast<std::uint32_t>(rootStart);
    l.rootSectors = static_cast<std::uint32_t>(rootSectors);
    l.dataStart = static_cast<std::uint32_t>(dataStart);
    l.clusterCount = static_cast<std::uint32_t>(clusters);
    // Serial and label exist only behind this signature; without it they keep their defaults.
    if (s[38] == 0x29) {
        l.volumeSerial = loadU32(&s[39]);
        l.label = fat12EntryName(s.subspan(43, 11), true);
        // This text stands for no label, and makeFat12BootSector writes it for an empty one, so an
        // empty label survives the round trip.
        if (l.label == "NO NAME") l.label.clear();
    }
    return l;
}

std::array<std::uint8_t, kSectorBytes> makeFat12BootSector(const FloppyGeometry& g, std::string_view label,
                                                           std::uint32_t serial) {
    using win::storeU16;
    using win::storeU32;
    std::array<std::uint8_t, kSectorBytes> s{};
    s[0] = 0xEB;
    // A short jump counts from the end of its own two bytes: 0x3E - 2 = 0x3C. The next byte is a
    // nop that fills the three-byte field.
    s[1] = kBootCodeOffset - 2;
    s[2] = 0x90;
    std::copy_n("OSTRIVAL", 8, &s[3]);
    storeU16(&s[11], kSectorBytes);
    s[13] = static_cast<std::uint8_t>(g.sectorsPerCluster);
    storeU16(&s[14], 1);
    s[16] = 2;
    storeU16(&s[17], static_cast<std::uint16_t>(g.rootEntries));
    // The largest geometry has 36 * 2 * 80 = 5760 sectors, so the 16-bit count suffices and the
    // 32-bit one stays zero.
    storeU16(&s[19], static_cast<std::uint16_t>(g.totalSectors()));
    s[21] = g.media;
    storeU16(&s[22], static_cast<std::uint16_t>(g.sectorsPerFat));
    storeU16(&s[24], static_cast<std::uint16_t>(g.sectorsPerTrack));
    storeU16(&s[26], static_cast<std::uint16_t>(g.heads));
    storeU32(&s[28], 0);
    storeU32(&s[32], 0);
    s[36] = 0x00;
    s[38] = 0x29;
    storeU32(&s[39], serial);
    std::string upper = win::toUpper(label.empty() ? std::string_view("NO NAME") : label);
    upper.resize(win::utf8PrefixLength(upper, 11));
    // Short labels are filled with blanks, which fat12EntryName takes off again.
    for (std::size_t i = 0; i < 11; ++i)
        s[43 + i] = i < upper.size() ? static_cast<std::uint8_t>(upper[i]) : ' ';
    // Informative only: parseFat12BootSector does not read this text and judges by the cluster
    // count.
    std::copy_n("FAT12   ", 8, &s[54]);
    std::copy(std::begin(kBootCode), std::end(kBootCode), &s[kBootCodeOffset]);
    std::copy(std::begin(kBootMessage), std::end(kBootMessage), &s[kBootMessageOffset]);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

std::string fat12EntryName(std::span<const std::uint8_t> raw, bool isLabel) {
    auto part = [&](std::size_t from, std::size_t n) {
        std::string t;
        // Stops at the end of raw, so a short span gives a shorter name instead of a read past it.
        for (std::size_t i = from; i < from + n && i < raw.size(); ++i)
            t.push_back(static_cast<char>(raw[i]));
        // In a directory a first byte of 0xE5 marks a deleted entry, so a name that really begins
        // with it is stored with 0x05.
        if (!t.empty() && static_cast<unsigned char>(t[0]) == 0x05) t[0] = static_cast<char>(0xE5);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    // A label is one run of 11 bytes without a dot: "MY DISK 001" stays as it is, while as a file
    // name it becomes "MY DISK.001".
    if (isLabel) return part(0, 11);
    std::string name = part(0, 8);
    std::string ext = part(8, 3);
    if (!ext.empty()) name += "." + ext;
    return name;
}

}  // namespace osv::q32
