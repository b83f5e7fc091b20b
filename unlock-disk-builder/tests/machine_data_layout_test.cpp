// The byte layouts of the machine-data headers and records, as tables of
// (offset, width, value) that the unlock disk's programs rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/byte_order.h"
#include "unlock-disk-builder/machine_data_layout.h"

using namespace osv::tobrinel;

namespace {

// Builds each header or record from known sample values and compares the whole block, so a moved
// field and a stray write both fail. A test hands expectLayout one table of numeric fields and one
// of byte strings; it marks the bytes these describe and requires zero in the rest. The three
// headers share one sampleStamp, so the same values recur at each layout's own offsets. The last
// tests cover a block of raw records and a fingerprint of 48 BIOS bytes, with plain loops and sums
// worked out in place.
struct Field {
    std::size_t offset;
    std::size_t width;  // 1, 2 or 4 for numbers; 0 for the signature text
    std::uint32_t value;
    const char* name;
};

// A width other than 1 or 2 is read as four bytes, so a table has to give the true width for the
// covered bytes to match the bytes read.
std::uint32_t readNumber(const std::uint8_t* p, std::size_t width) {
    switch (width) {
        case 1:
            return p[0];
        case 2:
            return osv::win::loadU16(p);
        default:
            return osv::win::loadU32(p);
    }
}

// Checks each field and text, and that every other byte is zero.
void expectLayout(const Block& b, const std::vector<Field>& fields,
                  const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>& texts) {
    // One flag per byte of the block. A byte that is in no table has to be zero, so forgetting a
    // nonzero field in a table fails as well. Offsets and widths must stay inside the block,
    // because neither the reads nor the flags are range-checked.
    std::vector<bool> covered(b.size(), false);
    for (const auto& f : fields) {
        EXPECT_EQ(readNumber(b.data() + f.offset, f.width), f.value) << f.name << " at " << f.offset;
        for (std::size_t i = 0; i < f.width; ++i) covered[f.offset + i] = true;
    }
    for (const auto& [at, bytes] : texts) {
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + at, b.begin() + at + bytes.size()), bytes)
            << "text at " << at;
        for (std::size_t i = 0; i < bytes.size(); ++i) covered[at + i] = true;
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!covered[i]) {
            EXPECT_EQ(b[i], 0) << "byte " << i << " should be zero";
        }
    }
}

// Pads the text with zeros to 40 bytes, so a comparison also covers the unused end of the field.
// The text must not be longer than 40 characters, since the copy has no bound of its own.
std::vector<std::uint8_t> signatureField(std::string_view text) {
    std::vector<std::uint8_t> v(40, 0);
    std::copy(text.begin(), text.end(), v.begin());
    return v;
}

// The numbers differ from one another, so two swapped fields show up, and the four bytes of the
// checksum differ so that a wrong byte order does too.
HeaderStamp sampleStamp() {
    HeaderStamp s;
    s.month = 11;
    s.day = 28;
    s.year = 2031;
    s.hour = 17;
    s.minute = 5;
    s.dosVersion = 0x0007;
    s.bios.text = {' ', 'A', 'B', 'C', 'D', 0};
    s.bios.checksum = 0x01020304;
    return s;
}

// The same six bytes as the stamp's text, closing zero included; the two must be changed together.
const std::vector<std::uint8_t> kBiosText = {' ', 'A', 'B', 'C', 'D', 0};

}  // namespace

TEST(MachineDataLayout, SignaturesAreTheFormatsTextsWithTheirBlank) {
    // signatureField returns 40 bytes whatever the text, so this pins kSignatureField to 40, the
    // offset at which the numbers begin in the header tables.
    EXPECT_EQ(signatureField(kCmosSignature).size(), kSignatureField);
    EXPECT_EQ(kCmosSignature.back(), ' ');
    EXPECT_EQ(kBootSignature.back(), ' ');
    EXPECT_EQ(kPartitionSignature.back(), ' ');
    EXPECT_EQ(kCmosSignature.substr(0, 5), "QLKC ");
}

TEST(MachineDataLayout, CmosInfoHeader) {
    // The fields are packed without alignment: the two-byte year sits at 43 and the four-byte
    // checksum at 49, ending where the BIOS text starts at 53.
    expectLayout(cmosInfoHeader(sampleStamp()),
                 {{40, 1, 2, "version"},
                  {41, 1, 11, "month"},
                  {42, 1, 28, "day"},
                  {43, 2, 2031, "year"},
                  {45, 1, 17, "hour"},
                  {46, 1, 5, "minute"},
                  {47, 2, 7, "DOS version"},
                  {49, 4, 0x01020304, "checksum"}},
                 {{0, signatureField(kCmosSignature)}, {53, kBiosText}});
}

TEST(MachineDataLayout, BootInfoHeader) {
    // The drive count at 41 pushes the rest one byte further than in the CMOS header: the month
    // moves from 41 to 42 and the text from 53 to 54.
    expectLayout(bootInfoHeader(sampleStamp(), 3),
                 {{40, 1, 2, "version"},
                  {41, 1, 3, "drives"},
                  {42, 1, 11, "month"},
                  {43, 1, 28, "day"},
                  {44, 2, 2031, "year"},
                  {46, 1, 17, "hour"},
                  {47, 1, 5, "minute"},
                  {48, 2, 7, "DOS version"},
                  {50, 4, 0x01020304, "checksum"}},
                 {{0, signatureField(kBootSignature)}, {54, kBiosText}});
}

TEST(MachineDataLayout, PartInfoHeaderWithItsDiskRecords) {
    DiskRecord disks[2] = {{0x80, 255, 1023, 63, 512, 3}, {0x81, 16, 300, 17, 512, 1}};
    // Bytes 41 and 42 are in no table and must therefore be zero. Each disk record takes 8 bytes,
    // so the two slots fill 56 to 71 and the checksum follows at 72.
    expectLayout(partInfoHeader(sampleStamp(), disks, 0x00001C00),
                 {{40, 1, 2, "version"},
                  {43, 1, 2, "disks"},
                  {44, 4, 0x1C00, "length"},
                  {48, 1, 11, "month"},
                  {49, 1, 28, "day"},
                  {50, 2, 2031, "year"},
                  {52, 1, 17, "hour"},
                  {53, 1, 5, "minute"},
                  {54, 2, 7, "DOS version"},
                  // disk record 1
                  {56, 1, 0x80, "drive"},
                  {57, 1, 255, "heads"},
                  {58, 2, 1023, "cylinders"},
                  {60, 1, 63, "sectors"},
                  {61, 2, 512, "bytes per sector"},
                  {63, 1, 3, "saved"},
                  // disk record 2
                  {64, 1, 0x81, "drive"},
                  {65, 1, 16, "heads"},
                  {66, 2, 300, "cylinders"},
                  {68, 1, 17, "sectors"},
                  {69, 2, 512, "bytes per sector"},
                  {71, 1, 1, "saved"},
                  {72, 4, 0x01020304, "checksum"}},
                 {{0, signatureField(kPartitionSignature)}, {76, kBiosText}});
    // One disk leaves the second slot zero.
    Block one = partInfoHeader(sampleStamp(), std::span(disks, 1), 1536);
    EXPECT_EQ(one[43], 1);
    for (std::size_t i = 64; i < 72; ++i) EXPECT_EQ(one[i], 0);
    // The header has two slots, so a third record is refused with an exception.
    EXPECT_THROW(partInfoHeader(sampleStamp(), std::vector<DiskRecord>(3), 0), std::invalid_argument);
}

TEST(MachineDataLayout, SectorTableEntriesAreNineBytes) {
    SectorAddress sectors[3] = {{0x80, 0, 0, 1}, {0x80, 1, 0x2FF, 63}, {0x81, 254, 1023, 1}};
    // The address takes 5 bytes of each 9-byte entry; the other 4, such as bytes 5 to 8 of the
    // first, are in no table and must be zero. Cylinders 0x2FF and 1023 need both bytes of their
    // field.
    expectLayout(sectorTable(sectors),
                 {{0, 1, 0x80, "drive"},
                  {1, 1, 0, "head"},
                  {2, 2, 0, "cylinder"},
                  {4, 1, 1, "sector"},
                  {9, 1, 0x80, "drive"},
                  {10, 1, 1, "head"},
                  {11, 2, 0x2FF, "cylinder"},
                  {13, 1, 63, "sector"},
                  {18, 1, 0x81, "drive"},
                  {19, 1, 254, "head"},
                  {20, 2, 1023, "cylinder"},
                  {22, 1, 1, "sector"}},
                 {});
    // 56 entries take 504 bytes and fit in 512; 57 would take 513.
    EXPECT_NO_THROW(sectorTable(std::vector<SectorAddress>(56)));
    EXPECT_THROW(sectorTable(std::vector<SectorAddress>(57)), std::invalid_argument);
}

TEST(MachineDataLayout, DriveRecordPlacesTheThreeRecords) {
    std::vector<std::uint8_t> physical(126, 0x11), hd(28, 0x22), alloc(79, 0x33);
    Block b = driveRecordBlock(physical, hd, alloc);
    for (std::size_t i = 0; i < 512; ++i) {
        // The records start at 0, 146 and 194. The gaps 126 to 145 and 174 to 193 and the tail
        // from 273 must stay zero, and the different fill values show which record a misplaced
        // byte came from.
        std::uint8_t expected = i < 126                 ? 0x11
                                : (i >= 146 && i < 174) ? 0x22
                                : (i >= 194 && i < 273) ? 0x33
                                                        : 0;
        ASSERT_EQ(b[i], expected) << i;
    }
    // The second record starts at 146, so a first record of 147 bytes would overlap it by one.
    EXPECT_THROW(driveRecordBlock(std::vector<std::uint8_t>(147), hd, alloc), std::invalid_argument);
}

TEST(MachineDataLayout, BiosFingerprintLeavesOutTheJumpAndTheDateBytes) {
    // F000:FFD0 .. FFFF: byte i holds i + 1.
    std::uint8_t tail[48];
    std::uint32_t all = 0;
    // Each byte is stored and added in one expression; 1 to 48 add up to 1176.
    for (int i = 0; i < 48; ++i) all += tail[i] = static_cast<std::uint8_t>(i + 1);
    BiosFingerprint f = biosFingerprint(tail);
    // FFF1 is offset 33, which holds 34. The four date bytes add up to 142, so the expected
    // checksum is 1176 - 1 - 142 = 1033.
    EXPECT_EQ(f.checksum, all - 1 - (34 + 35 + 36 + 37));  // FFD0 and FFF1..FFF4
    // The text is a blank, the four bytes that follow FFD0 and a closing zero.
    EXPECT_EQ(std::vector<std::uint8_t>(f.text.begin(), f.text.end()),
              (std::vector<std::uint8_t>{' ', 2, 3, 4, 5, 0}));
    std::uint8_t high[48];
    std::fill(std::begin(high), std::end(high), 0xFF);
    // Five of the 48 bytes are left out, which leaves 43. Read as signed, each would add -1
    // instead of 255.
    EXPECT_EQ(biosFingerprint(high).checksum, 43u * 255u);  // unsigned bytes, no sign extension
}
