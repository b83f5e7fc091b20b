// The three machine-data files written from a machine's recorded sources
// into a folder, with their messages, estimates and clean-up on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/q32/q32krnld_machine.h"
#include "platform/q32/volume.h"
#include "platform/win/byte_order.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "unlock-disk-builder/machine_data_files.h"
#include "unlock-disk-builder/partition_walk.h"
#include "unlock-disk-builder/strings.h"
#include "unlock-disk-builder/tests/disk_image.h"
#include "unlock-disk-builder/tests/machine_fixture.h"

using namespace osv::tobrinel;
using namespace osv::tobrinel::testing;
namespace q32 = osv::q32;

namespace {

// Cuts one block out of a file for comparison with a block built in memory. The range is not
// checked, so callers first assert the file's size.
Block blockAt(const std::vector<std::uint8_t>& file, std::size_t at) {
    Block b{};
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), b.size(), b.begin());
    return b;
}

// The messages shown, as texts.
std::vector<std::string> texts(const osv::testing::ScriptedMessageBoxes& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes.shown()) out.push_back(b.text);
    return out;
}

// Gives each test a fresh machine and an output folder opened as a volume. The members depend on
// each other in order: out lies below the directory of m, and volume is opened on out, so their
// declarations must not be swapped.
class MachineDataFiles : public ::testing::Test {
  protected:
    // The volume is opened before its folder exists. Opening does not need the folder; only
    // creating a file in it does, which the failure test uses with a folder that is never made.
    MachineDataFiles() : out(m.dir() / "out"), volume(q32::openFolderVolume(out.string())) {
        fs::create_directories(out);
        m.standardDrives();
    }
    // The text a message must have when it names a file on the output volume, built from the same
    // string table and display path as the real one.
    std::string shown(std::uint32_t id, const std::string& name) const {
        return formatString(id, {volume->displayPath(name)});
    }

    MachineFixture m;
    fs::path out;
    std::unique_ptr<q32::Volume> volume;
};

}  // namespace

TEST_F(MachineDataFiles, CmosInfoIsTheHeaderAndTheFirst64Bytes) {
    osv::testing::ScriptedMessageBoxes boxes;
    EXPECT_TRUE(hasCmosSource());
    ASSERT_TRUE(writeCmosInfo(*volume, "CMOSINFO.DAT", 0));
    EXPECT_TRUE(boxes.shown().empty());
    auto file = readBytes(out / "CMOSINFO.DAT");
    ASSERT_EQ(file.size(), kCmosInfoSize);
    EXPECT_EQ(blockAt(file, 0), cmosInfoHeader(m.expectedStamp()));
    // The header's fields end at byte 58, and the rest of its sector must be zero.
    for (std::size_t i = 59; i < 512; ++i) ASSERT_EQ(file[i], 0) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 512, file.end()), m.cmos);
    // The signature is the builder's string 1710.
    EXPECT_EQ(loadString(1710), kCmosSignature);
    EXPECT_EQ(loadString(1711), kBootSignature);
    EXPECT_EQ(loadString(1712), kPartitionSignature);
}

TEST_F(MachineDataFiles, CmosInfoFromA128ByteImageAndTheNvramForm) {
    std::vector<std::uint8_t> full(128);
    // Falling values make the first 64 bytes all different, so bytes taken from a wrong offset
    // would not match.
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(255 - i);
    writeBytes(m.cmosImage, full);
    ASSERT_TRUE(writeCmosInfo(*volume, "CMOSINFO.DAT", 0));
    auto file = readBytes(out / "CMOSINFO.DAT");
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 512, file.end()),
              std::vector<std::uint8_t>(full.begin(), full.begin() + 64));

    // The nvram form: bytes 0-13 from the clock, the rest from the file.
    writeBytes(m.cmosImage, std::vector<std::uint8_t>(114, 0x5A));
    m.setting("CMOSForm", "nvram");
    // The fixed clock returns each byte's own index. The reader it replaces is kept and put back
    // after the write, because it is shared by the whole process.
    auto previous = q32::setRtcReader([](std::uint8_t b[14]) {
        for (int i = 0; i < 14; ++i) b[i] = static_cast<std::uint8_t>(i);
        return true;
    });
    // CMOSINFO.DAT still exists from the first half, so this also shows that a write replaces an
    // old file.
    ASSERT_TRUE(writeCmosInfo(*volume, "CMOSINFO.DAT", 0));
    q32::setRtcReader(previous);
    file = readBytes(out / "CMOSINFO.DAT");
    // Byte 13 comes from the clock and byte 14 is the first byte of the file: 512 + 13 holds 13
    // and 512 + 14 holds 0x5A.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(file[512 + i], i < 14 ? i : 0x5A) << i;
}

// Each block spoils one source or the destination, expects a single message, and restores the
// setting or file it spoiled so that the next block fails for its own reason only.
TEST_F(MachineDataFiles, FailuresShowTheirMessageAndLeaveNoFile) {
    {
        // CMOS that cannot be read: parameters, before anything is created.
        osv::testing::ScriptedMessageBoxes boxes;
        // Ten bytes are too few to supply the 64 that the file needs.
        writeBytes(m.cmosImage, std::vector<std::uint8_t>(10));
        EXPECT_FALSE(writeCmosInfo(*volume, "CMOSINFO.DAT", 0));
        EXPECT_EQ(texts(boxes), std::vector<std::string>{shown(kMsgParameters, "CMOSINFO.DAT")});
        EXPECT_FALSE(fs::exists(out / "CMOSINFO.DAT"));
        writeBytes(m.cmosImage, m.cmos);
    }
    {
        // A BIOS source that is named but cannot be read.
        osv::testing::ScriptedMessageBoxes boxes;
        m.setting("BIOS", (m.dir() / "none.bin").string());
        EXPECT_FALSE(writeCmosInfo(*volume, "CMOSINFO.DAT", 0));
        EXPECT_EQ(texts(boxes).size(), 1u);
        m.setting("BIOS", m.biosImage.string());
    }
    {
        // A destination that cannot take the file.
        osv::testing::ScriptedMessageBoxes boxes;
        auto missing = q32::openFolderVolume((m.dir() / "no-such-folder").string());
        EXPECT_FALSE(writeCmosInfo(*missing, "CMOSINFO.DAT", 0));
        EXPECT_EQ(texts(boxes), std::vector<std::string>{
                                    formatString(kMsgCannotCreate, {missing->displayPath("CMOSINFO.DAT")})});
    }
    // With no BIOS source, the fingerprint is the one of 48 zero bytes.
    m.clearSetting("BIOS");
    // Having no BIOS setting is allowed, unlike a setting whose file cannot be read, which failed
    // above.
    ASSERT_TRUE(writeCmosInfo(*volume, "CMOSINFO.DAT", 0));
    auto file = readBytes(out / "CMOSINFO.DAT");
    // The fingerprint is the 32-bit value at bytes 49 to 52 of the header, and it comes out as 0
    // here.
    EXPECT_EQ(osv::win::loadU32(file.data() + 49), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 53, file.begin() + 59),
              (std::vector<std::uint8_t>{' ', 0, 0, 0, 0, 0}));
}

namespace {

// One row of the PARTINFO.DAT table: the disks the machine has and what the
// writer must make of them.
struct PartRow {
    std::string name;
    // A function, so that a row's images are built only when its turn comes, and afresh.
    std::function<std::vector<DiskImage>()> disks;
    std::uint32_t message;            // 0 for success
    std::vector<std::uint8_t> saved;  // sectors saved per disk on success
    bool validSignatures = true;      // false: the estimate must fall back
};

// One bootable partition from sector 63 on a disk of 64 * 16 * 63 = 64512 sectors. The other rows
// grow from this disk, and slots 1 to 3 of its table are free for them.
DiskImage withPrimary() {
    DiskImage d(64, 16, 63);
    d.entry(0, 0, 0x06, 63, 63, 1000, 0x80);
    return d;
}

// Adds an extended partition at sector 2016 with one cylinder of 1008 sectors per logical drive.
// Each cylinder opens with an extended boot record, and the drive starts 63 sectors later and
// fills the remaining 945. The n-th record, counted from 0, therefore lies at 2016 + 1008 * n.
DiskImage withChain(int logicals) {
    DiskImage d = withPrimary();
    std::uint64_t ext = 2016;
    d.entry(0, 1, 0x05, ext, static_cast<std::uint32_t>(ext), 1008u * logicals);
    for (int i = 0; i < logicals; ++i) {
        std::uint64_t ebr = ext + 1008ull * i;
        // A logical drive's start is stored relative to its own boot record.
        d.entry(ebr, 0, 0x83, ebr + 63, 63, 945);
        // The link to the next record is stored relative to the start of the whole extended
        // partition. From the record at 3024 the link to 4032 is stored as 2016, not 1008. The
        // last record gets no link, which ends the chain.
        if (i + 1 < logicals)
            d.entry(ebr, 1, 0x05, ebr + 1008, static_cast<std::uint32_t>(1008ull * (i + 1)), 1008);
    }
    return d;
}

// Covers both sides of the limit on extended boot records: 26 of them pass and give 27 saved
// sectors with the MBR, while 27 are refused. Rows with a message leave the saved list empty.
std::vector<PartRow> partRows() {
    return {
        {"MBR alone", [] { return std::vector{withPrimary()}; }, 0, {1}},
        {"MBR and one EBR", [] { return std::vector{withChain(1)}; }, 0, {2}},
        {"26 extended sectors", [] { return std::vector{withChain(26)}; }, 0, {27}},
        {"type 0 with boot indicator 0x80",
         [] {
             // Only the boot indicator is set and the type stays 0, so an unused slot claims to be
             // active.
             DiskImage d = withPrimary();
             d.rawEntry(0, 2)[0] = 0x80;
             return std::vector{d};
         },
         kMsgInvalidTable,
         {}},
        {"two extended entries",
         [] {
             // Slot 1 already holds an extended partition, so the walk would have two chains to
             // choose from.
             DiskImage d = withChain(1);
             d.entry(0, 2, 0x05, 30000, 30000, 1008);
             return std::vector{d};
         },
         kMsgInvalidTable,
         {}},
        {"27 extended sectors", [] { return std::vector{withChain(27)}; }, kMsgTooManyExtended, {}},
        {"a chain that loops on itself",
         [] {
             // The second record, at 3024, points back to the first at 2016, which is stored as 0.
             // The chain has no end, so it is the count of records that stops the walk.
             DiskImage d = withChain(2);
             d.entry(3024, 1, 0x05, 2016, 0, 1008);
             return std::vector{d};
         },
         kMsgTooManyExtended,
         {}},
        {"CHS past the end of the image",
         [] {
             // Cylinder 150 is inside the 200 given by the geometry, but the saved image stops
             // after 100, so the address is valid and the read fails.
             DiskImage d(200, 16, 63);  // the geometry reaches further than the image
             d.entry(0, 0, 0x05, 150 * 1008, 150 * 1008, 1008);
             return std::vector{d};
         },
         kMsgReadError,
         {}},
        {"an extended entry past CHS reach",
         [] {
             DiskImage d = withPrimary();
             // 1023 is the highest cylinder a partition entry can express. Given explicitly, it
             // replaces the address that would follow from sector 2016.
             Chs far{1023, 15, 63};
             d.entry(0, 1, 0x05, 2016, 2016, 1008, 0, &far);
             return std::vector{d};
         },
         kMsgInvalidTable,
         {}},
        {"three disks",
         [] {
             // Only the first two disks are saved, so the third must leave no trace in the
             // records, the tables or the size.
             return std::vector{withChain(1), withPrimary(), withChain(3)};
         },
         0,
         {2, 1}},
        {"no disk", [] { return std::vector<DiskImage>{}; }, kMsgNoPartitions, {}},
        {"a table without its signature",
         [] {
             DiskImage d = withChain(1);
             // Clears the two signature bytes at the end of the extended boot record. Writing
             // still saves both sectors; only the estimate gives up on such a table.
             osv::win::storeU16(d.sector(2016).data() + 510, 0);
             return std::vector{d};
         },
         0,
         {2},
         false},
    };
}

}  // namespace

// Gives the machine the disks of each row, writes PARTINFO.DAT and compares it with a file worked
// out from the images. Failing rows are checked for message, clean-up and estimate only.
TEST_F(MachineDataFiles, PartInfoOverATableOfDisks) {
    for (const auto& row : partRows()) {
        SCOPED_TRACE(row.name);
        // Settings outlast a row, so all disk numbers in use are cleared first; otherwise a row
        // with one disk would still see the others of an earlier row.
        for (int i = 0; i < 4; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "Disk%02X", 0x80 + i);
            m.clearSetting(name);
            std::snprintf(name, sizeof name, "Geometry%02X", 0x80 + i);
            m.clearSetting(name);
        }
        auto disks = row.disks();
        for (std::size_t i = 0; i < disks.size(); ++i) {
            fs::path image = m.dir() / ("disk" + std::to_string(i) + ".img");
            // The image ends after cylinder 100 however far the geometry reaches.
            disks[i].save(image, std::min<std::uint64_t>(disks[i].sectorCount(), 100 * 1008));
            char name[16];
            std::snprintf(name, sizeof name, "Disk%02X", static_cast<unsigned>(0x80 + i));
            m.setting(name, image.string());
            std::snprintf(name, sizeof name, "Geometry%02X", static_cast<unsigned>(0x80 + i));
            m.setting(name, std::to_string(disks[i].cylinders()) + "/" + std::to_string(disks[i].heads()) +
                                "/" + std::to_string(disks[i].sectorsPerTrack()));
        }
        // A file left by the previous row would make the check for no file fail in a row that
        // expects an error.
        fs::remove(out / "PARTINFO.DAT");
        osv::testing::ScriptedMessageBoxes boxes;
        // The boxes are already listening, so the checks on messages below also prove that
        // estimating shows none.
        std::uint32_t estimate = estimatePartInfoSize();
        bool ok = writePartInfo(*volume, "PARTINFO.DAT", 0);
        EXPECT_EQ(ok, row.message == 0);
        if (row.message != 0) {
            EXPECT_EQ(texts(boxes), std::vector<std::string>{shown(row.message, "PARTINFO.DAT")});
            EXPECT_FALSE(fs::exists(out / "PARTINFO.DAT"));
            EXPECT_EQ(estimate, kFallbackEstimate);
            continue;
        }
        EXPECT_TRUE(boxes.shown().empty());
        auto file = readBytes(out / "PARTINFO.DAT");
        // The number of disks saved, which can be lower than the number the machine has.
        std::size_t n = row.saved.size();
        std::size_t sectors = 0;
        for (auto s : row.saved) sectors += s;
        // One header sector, one table sector for each saved disk, then the saved sectors. For the
        // three-disk row that is 2 + 1 + 3 = 6 sectors, or 3072 bytes.
        ASSERT_EQ(file.size(), (n + 1 + sectors) * 512);
        EXPECT_EQ(estimate, row.validSignatures ? file.size() : kFallbackEstimate);

        // The header, the disk records and the sector tables.
        std::vector<DiskRecord> records;
        // Runs on from disk to disk without being reset, because the saved sectors of all disks
        // follow one another behind the last table.
        std::size_t data = (n + 1) * 512;
        for (std::size_t i = 0; i < n; ++i) {
            DiskImage& d = disks[i];
            records.push_back({static_cast<std::uint8_t>(0x80 + i), d.heads(), d.cylinders(),
                               d.sectorsPerTrack(), 512, row.saved[i]});
            Block table = blockAt(file, (i + 1) * 512);
            std::vector<SectorAddress> expected;
            std::uint64_t lba = 0;
            for (std::size_t k = 0; k < row.saved[i]; ++k) {
                Chs c = d.chsOf(lba);
                expected.push_back({static_cast<std::uint8_t>(0x80 + i), c.head, c.cylinder, c.sector});
                auto& bytes = d.sector(lba);
                EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(data),
                                                    file.begin() + static_cast<std::ptrdiff_t>(data + 512)),
                          bytes);
                data += 512;
                // Follows the layout made by withChain: the MBR at 0, the first record at 2016,
                // then one every 1008 sectors.
                lba = k == 0 ? 2016 : lba + 1008;
            }
            EXPECT_EQ(table, sectorTable(expected));
        }
        // The header is compared last because it holds the records gathered in the loop, along
        // with the size of the whole file.
        EXPECT_EQ(blockAt(file, 0),
                  partInfoHeader(m.expectedStamp(), records, static_cast<std::uint32_t>(file.size())));
    }
}

// Checks the file against an independent tool: sfdisk makes and lists the partitions, and the test
// rebuilds the same list from PARTINFO.DAT alone.
TEST_F(MachineDataFiles, PartInfoDescribesWhatSfdiskMade) {
    fs::path image = m.dir() / "sfdisk.img";
    { std::ofstream(image, std::ios::binary); }
    fs::resize_file(image, 64ull << 20);
    // The second argument is the script that sfdisk reads from its input. The third and fourth
    // partitions lie inside the extended one.
    auto made = osv::testing::run({"/usr/sbin/sfdisk", "-q", image.string()},
                                  "label: dos\nunit: sectors\n"
                                  "start=2048, size=20480, type=6, bootable\n"
                                  "start=22528, size=100000, type=5\n"
                                  "start=24576, size=20480, type=83\n"
                                  "start=47104, size=30000, type=b\n");
    ASSERT_EQ(made.status, 0) << made.output;
    // sfdisk's own listing: start, size and type of every partition.
    auto listing = osv::testing::run({"/usr/sbin/sfdisk", "-d", image.string()});
    ASSERT_EQ(listing.status, 0);
    std::vector<std::string> expected;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned long start = 0, size = 0;
        char type[8] = {};
        auto at = line.find("start=");
        // Lines without a start describe the disk, not a partition.
        if (at == std::string::npos) continue;
        ASSERT_EQ(
            std::sscanf(line.c_str() + at, "start= %lu, size= %lu, type=%7[0-9a-fA-F]", &start, &size, type),
            3)
            << line;
        // The type is turned from hexadecimal into decimal, the form used for the list read back
        // below; type b becomes 11.
        expected.push_back(std::to_string(start) + "+" + std::to_string(size) + ":" +
                           std::to_string(std::stoul(type, nullptr, 16)));
    }
    ASSERT_EQ(expected.size(), 4u);
    // sfdisk lays partitions out on a 255-head, 63-sector geometry.
    m.setting("Disk80", image.string());
    // Eight cylinders of 255 * 63 = 16065 sectors make 128520, the most whole cylinders that fit
    // in the 131072 sectors of the image.
    m.setting("Geometry80", "8/255/63");
    ASSERT_TRUE(writePartInfo(*volume, "PARTINFO.DAT", 0));

    // Read the partitions back from nothing but the file: the sector table
    // says where each saved sector lies, the disk record the geometry.
    auto file = readBytes(out / "PARTINFO.DAT");
    // Byte 43 of the header is the number of disks. The first disk record starts at byte 56, with
    // heads, sectors per track and saved sectors at 57, 60 and 63.
    ASSERT_EQ(file[43], 1);
    std::uint8_t heads = file[57], spt = file[60], count = file[63];
    ASSERT_EQ(count, 3);  // the MBR and two extended boot records
    std::vector<std::string> found;
    std::uint64_t extendedStart = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Sector table entries are nine bytes long: drive, head, a 16-bit cylinder, then the
        // sector at byte 4.
        const std::uint8_t* e = file.data() + 512 + 9 * k;
        // Turns the address back into a sector number; sectors count from 1, hence the last term.
        // Cylinder 1, head 102, sector 38 gives (1 * 255 + 102) * 63 + 37 = 22528, the start of
        // the extended partition.
        std::uint64_t lba = (std::uint64_t{osv::win::loadU16(e + 2)} * heads + e[1]) * spt + e[4] - 1;
        // With a single disk, the saved sectors start right after the header and one table.
        const std::uint8_t* sector = file.data() + 1024 + 512 * k;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t* p = sector + 446 + 16 * i;
            if (p[4] == 0) continue;
            std::uint64_t start = osv::win::loadU32(p + 8);
            // Starts in the MBR are absolute. The extended partition is listed as well, since
            // sfdisk lists it, and its start is kept for the links.
            if (k == 0) {
                if (p[4] == 5) extendedStart = start;
            } else {
                // Links count from the extended partition and logical drives from the record that
                // holds them: 2048 in the record at 22528 gives 24576.
                start += p[4] == 5 ? extendedStart : lba;
                if (p[4] == 5) continue;  // a link, not a partition
            }
            found.push_back(std::to_string(start) + "+" + std::to_string(osv::win::loadU32(p + 12)) + ":" +
                            std::to_string(p[4]));
        }
    }
    // The two lists may come in different orders, so both are sorted as text before they are
    // compared.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

namespace {

// "name: value" lines of minfo's report of an image.
std::map<std::string, std::string> minfo(const fs::path& image) {
    // Lines without a colon are skipped, and a name that appears twice keeps its last value.
    auto r = osv::testing::run({"/usr/bin/minfo", "-i", image.string(), "::"});
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

// Reads the leading digits and ignores any text after them. A field that minfo did not report
// arrives as an empty string and throws, so it cannot pass for 0.
unsigned long number(const std::string& text, int base = 10) {
    return std::stoul(text, nullptr, base);
}

}  // namespace

TEST_F(MachineDataFiles, BootInfoSavesEachFixedDriveOnAVolume) {
    // D: stands on a FAT volume with four reserved sectors, E: on a volume
    // that is not FAT; C: has no volume and is passed over.
    fs::path fat = m.dir() / "machine" / "d.img";
    auto made = osv::testing::run(
        {"/usr/sbin/mkfs.fat", "-C", "-R", "4", "-n", "MACHINEVOL", "-i", "1A2B3C4D", fat.string(), "4096"});
    ASSERT_EQ(made.status, 0) << made.output;
    fs::path other = m.dir() / "machine" / "e.img";
    std::vector<std::uint8_t> raw(64 * 1024);
    // A pattern that is no boot sector: bytes 510 and 511 come out as F5 and FC instead of the 55
    // AA signature.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
    writeBytes(other, raw);
    m.fixedDrive('D', "d", fat.string());
    m.fixedDrive('E', "e", "machine/e.img");  // relative to the machine root
    auto before = std::vector{stateOf(fat), stateOf(other)};

    EXPECT_TRUE(hasBootSource());
    // Drive numbers count from A: as 0, so D: is 3 and E: is 4.
    EXPECT_EQ(bootInfoDrives(), (std::vector<int>{3, 4}));
    // Gathering the records must leave the current drive as it was; this is compared after the
    // write.
    int current = DiskGet();
    osv::testing::ScriptedMessageBoxes boxes;
    std::uint32_t estimate = estimateBootInfoSize();
    ASSERT_TRUE(writeBootInfo(*volume, "BOOTINFO.DAT", 0));
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(DiskGet(), current);

    auto file = readBytes(out / "BOOTINFO.DAT");
    // Header, then D: with its record and four reserved sectors, then E: with its record and one
    // sector: 512 + 2560 + 1024 = 4096 bytes.
    ASSERT_EQ(file.size(), 512u + (512 + 4 * 512) + (512 + 512));
    EXPECT_EQ(estimate, file.size());
    EXPECT_EQ(blockAt(file, 0), bootInfoHeader(m.expectedStamp(), 2));

    auto fatBytes = readBytes(fat);
    auto bpb = minfo(fat);
    // A drive record is one sector with three groups of fields: the physical ones at its start,
    // the hard disk parameters and the allocation data at their own offsets.
    const std::uint8_t* rec = file.data() + 512;
    const std::uint8_t* hd = rec + kDriveHdParamsAt;
    const std::uint8_t* alloc = rec + kDriveAllocAt;
    // One field of the record: where it lies, how many bytes it has and what it must hold. Most
    // expected values come from minfo, so they do not depend on the code under test. The first
    // data sector is the reserved sectors, both FATs and 32 sectors of root directory, which is
    // 512 entries of 32 bytes.
    struct Field {
        const std::uint8_t* at;
        int width;
        unsigned long expected;
        const char* name;
    } fields[] = {
        {rec + 0, 1, 3, "physical: drive"},
        {rec + 1, 1, 5, "physical: device type"},
        {rec + 2, 2, 1, "physical: not removable"},
        {rec + 4, 2, 128, "physical: cylinders"},
        {rec + 6, 2, number(bpb["heads"]), "physical: heads"},
        {rec + 8, 2, number(bpb["sectors per track"]), "physical: sectors per track"},
        {rec + 10, 4, fatBytes.size(), "physical: size"},
        {rec + 18, 1, 12, "physical: file system"},
        {hd + 0, 1, 3, "hd: drive"},
        {hd + 2, 2, 128, "hd: cylinders"},
        {hd + 4, 2, number(bpb["heads"]), "hd: heads"},
        {hd + 6, 2, number(bpb["sectors per track"]), "hd: sectors per track"},
        {hd + 8, 2, number(bpb["sector size"]), "hd: bytes per sector"},
        {hd + 10, 4, number(bpb["hidden sectors"]), "hd: hidden sectors"},
        {hd + 14, 4, number(bpb["small size"]), "hd: total sectors"},
        {hd + 18, 2, number(bpb["reserved (boot) sectors"]), "hd: boot-area sectors"},
        {alloc + 0, 1, 3, "alloc: drive"},
        {alloc + 1, 1, 12, "alloc: file system"},
        {alloc + 2, 2, number(bpb["sector size"]), "alloc: bytes per sector"},
        {alloc + 4, 1, number(bpb["cluster size"]), "alloc: sectors per cluster"},
        {alloc + 5, 2, 4, "alloc: reserved sectors"},
        {alloc + 7, 1, number(bpb["fats"]), "alloc: FATs"},
        {alloc + 8, 2, number(bpb["max available root directory slots"]), "alloc: root entries"},
        {alloc + 10, 4, number(bpb["sectors per fat"]), "alloc: sectors per FAT"},
        {alloc + 14, 4, number(bpb["small size"]), "alloc: total sectors"},
        {alloc + 18, 4, 4 + 2 * number(bpb["sectors per fat"]) + 32, "alloc: first data sector"},
        {alloc + 26, 1, number(bpb["media descriptor byte"], 16), "alloc: media"},
        {alloc + 27, 4, number(bpb["serial number"], 16), "alloc: serial"},
    };
    for (const auto& f : fields) {
        unsigned long got = f.width == 1   ? f.at[0]
                            : f.width == 2 ? osv::win::loadU16(f.at)
                                           : osv::win::loadU32(f.at);
        EXPECT_EQ(got, f.expected) << f.name;
    }
    // The label is 11 characters wide and padded with spaces, so the ten letters are followed by
    // one.
    EXPECT_EQ(std::string(alloc + 31, alloc + 42), "MACHINEVOL ");
    EXPECT_EQ(std::string(alloc + 42, alloc + 50), "FAT12   ");
    // Nothing beyond the records' fields.
    for (std::size_t i = 19; i < 512; ++i) {
        bool inHd = i >= kDriveHdParamsAt && i < kDriveHdParamsAt + 20;
        bool inAlloc = i >= kDriveAllocAt && i < kDriveAllocAt + 50;
        if (!inHd && !inAlloc) {
            ASSERT_EQ(rec[i], 0) << i;
        }
    }
    // The boot area: the volume's reserved sectors, byte for byte.
    EXPECT_TRUE(std::equal(fatBytes.begin(), fatBytes.begin() + 4 * 512, file.begin() + 1024));

    // E: a non-FAT volume: its first sector, sector size 512, no geometry.
    const std::uint8_t* rec2 = file.data() + 1024 + 2048;
    // The record of E: starts behind the header, the record of D: and its four sectors, at 3072.
    EXPECT_EQ(rec2[0], 4);
    // File system 0 stands here where the FAT12 volume has 12.
    EXPECT_EQ(rec2[18], 0);
    EXPECT_EQ(osv::win::loadU16(rec2 + 4), 0);
    // With no reserved sector count to go by, the boot area is the first sector alone.
    EXPECT_EQ(osv::win::loadU16(rec2 + kDriveHdParamsAt + 18), 1);
    // Without a FAT, the total comes from the size of the image: 65536 / 512 = 128 sectors.
    EXPECT_EQ(osv::win::loadU32(rec2 + kDriveHdParamsAt + 14), raw.size() / 512);
    EXPECT_EQ(osv::win::loadU16(rec2 + kDriveAllocAt + 2), 512);
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 512, file.begin() + 1024 + 2048 + 512));

    // Both volumes must be as they were before the write, since they are only to be read.
    EXPECT_EQ((std::vector{stateOf(fat), stateOf(other)}), before);
}

TEST_F(MachineDataFiles, BootInfoFailsCleanlyAndKindsWithoutSourcesAreUnavailable) {
    // No fixed drive stands on a volume, no disk: nothing to save.
    EXPECT_FALSE(hasBootSource());
    EXPECT_FALSE(hasPartitionSource());
    m.clearSetting("CMOS");
    EXPECT_FALSE(hasCmosSource());

    // A volume named but gone: the parameters cannot be read.
    m.fixedDrive('D', "d", (m.dir() / "gone.img").string());
    // Naming a volume is enough to count as a source; whether it can be read shows only when the
    // file is estimated or written.
    EXPECT_TRUE(hasBootSource());
    // The estimate cannot fail, so it falls back to a fixed size when the drive's parameters
    // cannot be read.
    EXPECT_EQ(estimateBootInfoSize(), kFallbackEstimate);
    osv::testing::ScriptedMessageBoxes boxes;
    EXPECT_FALSE(writeBootInfo(*volume, "BOOTINFO.DAT", 0));
    EXPECT_EQ(texts(boxes), std::vector<std::string>{shown(kMsgParameters, "BOOTINFO.DAT")});
    EXPECT_FALSE(fs::exists(out / "BOOTINFO.DAT"));

    // A disk that is named but cannot be read is a source that fails at build.
    m.setting("Disk80", (m.dir() / "gone-disk.img").string());
    EXPECT_TRUE(hasPartitionSource());
    EXPECT_FALSE(writePartInfo(*volume, "PARTINFO.DAT", 0));
    // The boxes still hold the message about BOOTINFO.DAT, so only the latest one is compared.
    EXPECT_EQ(texts(boxes).back(), shown(kMsgParameters, "PARTINFO.DAT"));
}
