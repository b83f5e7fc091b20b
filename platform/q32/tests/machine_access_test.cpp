// The machine-access layer over read-only sources: CMOS, the BIOS area, hard
// disks by CHS, and the DOS clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/q32/machine_sources.h"
#include "platform/q32/q32krnld_machine.h"
#include "platform/win/byte_order.h"
#include "platform/win/clock.h"
#include "platform/win/registry.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using osv::win::Registry;
using osv::win::RegRoot;

namespace {

// Truncates, so writing to the same path again replaces the old image completely, as the BIOS test
// does with a shorter one.
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Byte i holds start + i, wrapping at 256, so a value read back tells which offset it came from.
// For example, counting(114, 0x80) runs from 0x80 to 0xF1.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
    return v;
}

// Creates the key if needed, so a test can write settings without preparing it. Every test that
// calls this already has a TempRoot alive, and that must stay so.
Registry machineKey() {
    return Registry::create(RegRoot::LocalMachine, osv::q32::kMachineKey);
}

// Installs an RTC reader for the life of the object.
class ScopedRtc {
  public:
    // setRtcReader returns the reader it replaces, which is kept for the destructor. Nested
    // objects therefore unwind in reverse order, each restoring the one before.
    explicit ScopedRtc(osv::q32::RtcReader reader) { previous_ = osv::q32::setRtcReader(std::move(reader)); }
    ~ScopedRtc() { osv::q32::setRtcReader(std::move(previous_)); }

  private:
    osv::q32::RtcReader previous_;
};

// What a source looked like before a test touched it: the modification time as well as the bytes.
struct SourceState {
    std::vector<std::uint8_t> bytes;
    struct timespec mtime;
};

SourceState stateOf(const fs::path& path) {
    SourceState s;
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take every byte, whereas formatted reading would skip whitespace
    // values.
    s.bytes.assign(std::istreambuf_iterator<char>(in), {});
    struct stat st {};
    ::stat(path.c_str(), &st);
    s.mtime = st.st_mtim;
    return s;
}

// Comparing the time down to nanoseconds also catches a write that put back the same bytes.
void expectUnchanged(const fs::path& path, const SourceState& before) {
    SourceState after = stateOf(path);
    EXPECT_EQ(after.bytes, before.bytes) << path;
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << path;
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << path;
}

}  // namespace

TEST(Cmos, ImageOf64Or128BytesIsReadByteByByte) {
    osv::testing::TempRoot temp;
    // Without a CMOS setting there is no source: not present, and reads fail with ENODEV.
    EXPECT_EQ(CMOSPresent(), 0);
    std::uint8_t v = 0;
    errno = 0;
    EXPECT_EQ(CMOSRead(0, &v), 0);
    EXPECT_EQ(errno, ENODEV);

    for (std::size_t size : {64u, 128u}) {
        fs::path image = temp.dir() / ("cmos" + std::to_string(size) + ".bin");
        writeFile(image, counting(size, 0x40));
        machineKey().writeString("CMOS", image.string());
        EXPECT_EQ(CMOSPresent(), 1);
        for (std::uint32_t i = 0; i < size; ++i) {
            ASSERT_EQ(CMOSRead(i, &v), 1) << i;
            // The largest value is 0x40 + 127 = 0xBF, so the pattern does not wrap and each index
            // has its own byte.
            EXPECT_EQ(v, static_cast<std::uint8_t>(0x40 + i));
        }
        errno = 0;
        // Reads one index past the image. Index 64 is a possible CMOS address that the short image
        // does not hold, hence EFAULT; 128 is beyond the address range itself, hence EINVAL.
        EXPECT_EQ(CMOSRead(static_cast<std::uint32_t>(size), &v), 0);
        EXPECT_EQ(errno, size == 64 ? EFAULT : EINVAL);
    }
    // Only the two recorded sizes are images.
    fs::path odd = temp.dir() / "odd.bin";
    writeFile(odd, counting(100));
    machineKey().writeString("CMOS", odd.string());
    errno = 0;
    EXPECT_EQ(CMOSRead(0, &v), 0);
    EXPECT_EQ(errno, EINVAL);
    machineKey().writeString("CMOS", (temp.dir() / "missing.bin").string());
    // Presence follows the setting, not the file: a missing image still counts as present, and
    // only the read fails.
    EXPECT_EQ(CMOSPresent(), 1);
    EXPECT_EQ(CMOSRead(0, &v), 0);
}

TEST(Cmos, NvramFormTakesTheClockBytesFromTheRtc) {
    osv::testing::TempRoot temp;
    fs::path nvram = temp.dir() / "nvram.bin";
    // The image starts at CMOS byte 14, so index i is found at offset i - 14; index 20 gives 0x80
    // + 6 = 0x86.
    writeFile(nvram, counting(114, 0x80));  // CMOS bytes 14..127
    machineKey().writeString("CMOS", nvram.string());
    machineKey().writeString("CMOSForm", "NVRAM");
    int calls = 0;
    // The reader hands over all 14 clock bytes at once, and CMOSRead picks out the one asked for.
    ScopedRtc rtc([&](std::uint8_t bytes[14]) {
        ++calls;
        for (int i = 0; i < 14; ++i) bytes[i] = static_cast<std::uint8_t>(0x10 + i);
        return true;
    });
    std::uint8_t v = 0;
    for (std::uint32_t i = 0; i < 128; ++i) {
        ASSERT_EQ(CMOSRead(i, &v), 1) << i;
        EXPECT_EQ(v, i < 14 ? 0x10 + i : 0x80 + (i - 14)) << i;
    }
    // One call for each of the indexes 0 to 13 and none for the rest: clock bytes are read fresh
    // each time, and the stored bytes do not need the clock.
    EXPECT_EQ(calls, 14);

    // A clock that cannot be read is a failure, never made-up bytes.
    ScopedRtc broken([](std::uint8_t*) {
        errno = EACCES;
        return false;
    });
    EXPECT_EQ(CMOSRead(3, &v), 0);
    // Byte 14 comes from the file, so it stays readable while the clock is broken.
    EXPECT_EQ(CMOSRead(14, &v), 1);

    // An unknown form refuses every source of bytes, even for index 20, which the file could have
    // answered.
    machineKey().writeString("CMOSForm", "tape");
    EXPECT_EQ(CMOSRead(20, &v), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Cmos, ClockBytesAreBcdWithThePcStatusRegisters) {
    std::uint8_t b[14];
    // 2024-02-29 was a Thursday: day of week 5 counting Sunday as 1.
    osv::q32::rtcToCmos({2024, 2, 29, 23, 59, 58}, {0, 0, 0, 6, 30, 5}, b);
    // Time and alarm alternate: seconds 58 and 5, minutes 59 and 30, hours 23 and 6. Then come
    // weekday, day, month and the last two digits of the year. Each number is BCD, so 58 is stored
    // as 0x58. The final four bytes are the status registers.
    const std::uint8_t expected[14] = {0x58, 0x05, 0x59, 0x30, 0x23, 0x06, 5,
                                       0x29, 0x02, 0x24, 0x26, 0x02, 0x00, 0x80};
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 14), std::vector<std::uint8_t>(expected, expected + 14));
    osv::q32::rtcToCmos({2000, 1, 2, 0, 0, 0}, {}, b);  // a Sunday
    EXPECT_EQ(b[6], 1);
    // Only the year within the century is stored here, so 2000 gives 0x00.
    EXPECT_EQ(b[9], 0x00);
}

TEST(BiosArea, ImagesOfTheTailOrTheSegmentAndNoSource) {
    osv::testing::TempRoot temp;
    std::uint8_t buf[48];
    // No source: the fingerprint area is zeros, the rest is not there.
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    // A real-mode address is segment * 16 + offset: 0xF0000 + 0xFFD0 = 0xFFFD0, and 48 bytes from
    // there end exactly at 1 MB. The 0xEE fill shows that the zeros are really written.
    ASSERT_EQ(MemCopyPhysical(0xF000, 0xFFD0, buf, 48), 1);
    for (auto b : buf) EXPECT_EQ(b, 0);
    EXPECT_EQ(MemCopyPhysical(0xF000, 0x0000, buf, 16), 0);
    EXPECT_EQ(errno, EFAULT);

    fs::path tail = temp.dir() / "bios48.bin";
    writeFile(tail, counting(48, 1));
    machineKey().writeString("BIOS", tail.string());
    // The 48-byte image begins at 0xFFFD0, so offset 0xFFD1 is its second byte, which holds 2.
    ASSERT_EQ(MemCopyPhysical(0xF000, 0xFFD1, buf, 4), 1);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[3], 5);
    ASSERT_EQ(MemCopyPhysical(0xFFFD, 0x0000, buf, 48), 1);  // the same place another way
    EXPECT_EQ(buf[47], 48);
    // The range starts one byte before the image. Although its second byte is there, the request
    // is refused as a whole.
    EXPECT_EQ(MemCopyPhysical(0xF000, 0xFFCF, buf, 2), 0);
    EXPECT_EQ(MemCopyPhysical(0xF000, 0xFFF0, buf, 17), 0);  // past 1 MB

    fs::path segment = temp.dir() / "bios64k.bin";
    std::vector<std::uint8_t> seg(65536);
    // Neighbouring bytes differ by 7, so an offset that is off by one gives a wrong value. At
    // 0x1234 the product is 32620, which leaves 0x6C in a byte.
    for (std::size_t i = 0; i < seg.size(); ++i) seg[i] = static_cast<std::uint8_t>(i * 7);
    writeFile(segment, seg);
    machineKey().writeString("BIOS", segment.string());
    ASSERT_EQ(MemCopyPhysical(0xF000, 0x1234, buf, 3), 1);
    EXPECT_EQ(buf[0], static_cast<std::uint8_t>(0x1234 * 7));
    ASSERT_EQ(MemCopyPhysical(0xF000, 0xFFD0, buf, 48), 1);
    EXPECT_EQ(buf[1], static_cast<std::uint8_t>(0xFFD1 * 7));
    EXPECT_EQ(MemCopyPhysical(0xE000, 0xFFFF, buf, 1), 0);  // below the segment

    // An image of 1000 bytes is neither of the two sizes used above, so even the fingerprint area
    // fails instead of falling back to zeros.
    writeFile(segment, counting(1000));
    EXPECT_EQ(MemCopyPhysical(0xF000, 0xFFD0, buf, 48), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST(HardDisk, GeometryComesFromTheSettingTheTableOrTheDefault) {
    osv::testing::TempRoot temp;
    Q32PHYSICALINFO info{};
    errno = 0;
    EXPECT_EQ(DiskGetPhysicalInfo(0x80, &info), 0);
    EXPECT_EQ(errno, ENODEV);

    // A sparse disk of 2000 cylinders of 16 heads and 63 sectors.
    fs::path disk = temp.dir() / "disk80.img";
    std::uint64_t cylinderBytes = 16ull * 63 * 512;
    { std::ofstream(disk, std::ios::binary); }
    // Extends the empty file to 1032192000 bytes without writing any data, which keeps the test
    // quick and the disk space small.
    fs::resize_file(disk, 2000 * cylinderBytes);
    machineKey().writeString("Disk80", disk.string());

    // No table: 255 heads, 63 sectors, the cylinders that fit.
    ASSERT_EQ(DiskGetPhysicalInfo(0x80, &info), 1);
    EXPECT_EQ(info.drive, 0x80);
    EXPECT_EQ(info.drives, 1);
    EXPECT_EQ(info.heads, 255);
    EXPECT_EQ(info.sectorsPerTrack, 63);
    // A cylinder is now 255 * 63 * 512 = 8225280 bytes, so 125 whole cylinders fit and the
    // remainder is not counted.
    EXPECT_EQ(info.cylinders, (2000 * cylinderBytes) / (255ull * 63 * 512));

    // A table whose entries end on head 15, sector 63.
    std::vector<std::uint8_t> mbr(512);
    // The first partition entry starts at byte 446 of the sector; its bytes 5 to 7 give the head,
    // sector and cylinder where the partition ends.
    std::uint8_t* e = mbr.data() + 446;
    e[4] = 0x06;
    e[5] = 15;
    e[6] = 0xFF;  // sector 63, cylinder bits 8-9 set
    e[7] = 0xFF;
    // Without this signature in the last two bytes the sector would not be a partition table.
    osv::win::storeU16(mbr.data() + 510, 0xAA55);
    {
        // Opened for both reading and writing because plain output mode would truncate the disk to
        // nothing.
        std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<const char*>(mbr.data()), 512);
    }
    ASSERT_EQ(DiskGetPhysicalInfo(0x80, &info), 1);
    // Heads count from 0, so an end on head 15 means 16 heads. Sectors count from 1, so 63 is
    // already the number per track.
    EXPECT_EQ(info.heads, 16);
    EXPECT_EQ(info.sectorsPerTrack, 63);
    // The file holds 2000 cylinders of this shape.
    EXPECT_EQ(info.cylinders, 1024);  // capped, as the BIOS reports it

    // The setting wins over the partition table, and spaces around its numbers are accepted.
    machineKey().writeString("Geometry80", " 100 / 4 / 17 ");
    ASSERT_EQ(DiskGetPhysicalInfo(0x80, &info), 1);
    EXPECT_EQ(info.cylinders, 100);
    EXPECT_EQ(info.heads, 4);
    EXPECT_EQ(info.sectorsPerTrack, 17);

    // 256 heads is out of range. A bad setting is an error and does not fall back to the table,
    // which is still on the disk.
    machineKey().writeString("Geometry80", "100/256/17");
    errno = 0;
    EXPECT_EQ(DiskGetPhysicalInfo(0x80, &info), 0);
    EXPECT_EQ(errno, EINVAL);
    machineKey().deleteValue("Geometry80");

    // Disks are numbered without gaps.
    machineKey().writeString("Disk82", disk.string());
    ASSERT_EQ(DiskGetPhysicalInfo(0x80, &info), 1);
    EXPECT_EQ(info.drives, 1);
    EXPECT_EQ(DiskGetPhysicalInfo(0x82, &info), 0);
    machineKey().writeString("Disk81", disk.string());
    ASSERT_EQ(DiskGetPhysicalInfo(0x82, &info), 1);
    EXPECT_EQ(info.drives, 3);
    EXPECT_EQ(DiskGetPhysicalInfo(0x7F, &info), 0);
}

TEST(HardDisk, GeometryTextIsThreeNumbersInRange) {
    // The limits are 65535 cylinders, 255 heads and 63 sectors, and zero is refused. The text must
    // hold exactly three numbers with nothing after them.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"1024/255/63", true}, {"1/1/1", true},       {"65535/255/63", true},
        {"0/16/63", false},    {"10/0/63", false},    {"10/16/64", false},
        {"10/16", false},      {"10/16/63/1", false}, {"a/16/63", false},
        {"10/-1/63", false},   {"", false},           {"10/16/63x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(osv::q32::parseGeometry(c.text).has_value(), c.ok) << c.text;
}

TEST(HardDisk, ReadsOneSectorByChsAndNothingElse) {
    osv::testing::TempRoot temp;
    fs::path disk = temp.dir() / "disk.img";
    // 3 cylinders of 2 heads and 4 sectors; every sector holds its LBA.
    std::vector<std::uint8_t> bytes(3 * 2 * 4 * 512);
    // Sector n starts with 1000 + n, so even sector 0 differs from a buffer of zeros.
    for (std::size_t lba = 0; lba < 24; ++lba) osv::win::storeU32(bytes.data() + lba * 512, 1000 + lba);
    writeFile(disk, bytes);
    machineKey().writeString("Disk80", disk.string());
    machineKey().writeString("Geometry80", "4/2/4");  // one cylinder more than the image holds
    SourceState before = stateOf(disk);

    std::uint8_t sector[512];
    struct Case {
        int op;
        std::uint8_t head;
        std::uint16_t cylinder;
        std::uint8_t sector;
        int result;
        // Worked out as (cylinder * 2 + head) * 4 + sector - 1. Cylinder 2, head 1, sector 4 gives
        // 5 * 4 + 3 = 23, the last sector of the image.
        std::uint32_t lba;
    } cases[] = {
        {2, 0, 0, 1, Q32_DISK_OK, 0},          {2, 1, 0, 1, Q32_DISK_OK, 4},
        {2, 1, 2, 4, Q32_DISK_OK, 23},         {2, 0, 1, 3, Q32_DISK_OK, 10},
        {2, 0, 3, 1, Q32_DISK_NOT_FOUND, 0},  // inside the geometry, past the image
        {2, 2, 0, 1, Q32_DISK_NOT_FOUND, 0},   {2, 0, 0, 0, Q32_DISK_NOT_FOUND, 0},
        {2, 0, 0, 5, Q32_DISK_NOT_FOUND, 0},   {2, 0, 4, 1, Q32_DISK_NOT_FOUND, 0},
        {3, 0, 0, 1, Q32_DISK_BAD_COMMAND, 0},  // write
        {4, 0, 0, 1, Q32_DISK_BAD_COMMAND, 0},  // verify
        {5, 0, 0, 1, Q32_DISK_BAD_COMMAND, 0},  // format
        {0, 0, 0, 1, Q32_DISK_BAD_COMMAND, 0}, {-1, 0, 0, 1, Q32_DISK_BAD_COMMAND, 0},
    };
    for (const auto& c : cases) {
        // Overwrites what the previous case read, so a call that reports success without filling
        // the buffer is caught.
        std::fill(std::begin(sector), std::end(sector), 0xCC);
        EXPECT_EQ(DiskAbsOperation(c.op, 0x80, c.head, c.cylinder, c.sector, sector), c.result)
            << c.op << " " << int(c.head) << "/" << c.cylinder << "/" << int(c.sector);
        if (c.result == Q32_DISK_OK) {
            EXPECT_EQ(osv::win::loadU32(sector), 1000 + c.lba);
        }
    }
    EXPECT_EQ(DiskAbsOperation(2, 0x81, 0, 0, 1, sector), Q32_DISK_NOT_READY);
    // The refused write and format requests must not have touched the image either.
    expectUnchanged(disk, before);
}

// The low six bits of the first byte are the sector and its top two bits are bits 8 and 9 of the
// cylinder. So 0x41 with 0x02 gives sector 1 and cylinder 256 + 2 = 258. Decoding does not judge
// the result: 0xC0 yields sector 0 and still succeeds.
TEST(HardDisk, BiosCodingSplitsCylinderAndSector) {
    struct Case {
        std::uint8_t s, c;
        std::uint16_t cylinder;
        std::uint8_t sector;
    } cases[] = {{0x01, 0x00, 0, 1},   {0x3F, 0xFF, 255, 63}, {0xFF, 0xFF, 1023, 63},
                 {0x41, 0x02, 258, 1}, {0x81, 0x00, 512, 1},  {0xC0, 0x00, 768, 0}};
    for (const auto& c : cases) {
        std::uint16_t cyl = 0;
        std::uint8_t sec = 0;
        ASSERT_EQ(DiskUnscrambleBIOSCoding(c.s, c.c, &cyl, &sec), 1);
        EXPECT_EQ(cyl, c.cylinder);
        EXPECT_EQ(sec, c.sector);
    }
}

TEST(MachineSources, AreRecognisedByIdentityWhateverTheirName) {
    osv::testing::TempRoot temp;
    fs::path disk = temp.dir() / "disk.img";
    writeFile(disk, counting(512));
    fs::path link = temp.dir() / "link.img";
    fs::create_symlink(disk, link);
    fs::path other = temp.dir() / "other.img";
    writeFile(other, counting(512));
    struct stat st {};
    ASSERT_EQ(::stat(disk.c_str(), &st), 0);
    EXPECT_FALSE(osv::q32::isMachineSource(st));
    // The setting names the link while st describes its target, so the match has to follow the
    // link and cannot compare paths.
    machineKey().writeString("Disk80", link.string());
    EXPECT_TRUE(osv::q32::isMachineSource(st));
    // This file holds the same 512 bytes as the disk, yet it is not a source until a setting names
    // it: contents do not count.
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_FALSE(osv::q32::isMachineSource(st));
    // A volume set for a drive letter counts as a source too, not just the numbered disks.
    machineKey().createSubkey("Drives\\D").writeString("Volume", other.string());
    EXPECT_TRUE(osv::q32::isMachineSource(st));
}

TEST(DosClock, LocalDateAndTimeFromTheClockAndVersionSeven) {
    // The clock stands at 23:30:45.670 UTC on the last day of 2031; the 45670 milliseconds supply
    // the seconds and the fraction.
    osv::win::FakeClock clock(osv::win::WallTime{std::chrono::sys_days{std::chrono::year{2031} / 12 / 31} +
                                                 std::chrono::hours{23} + std::chrono::minutes{30} +
                                                 std::chrono::milliseconds{45670}});
    clock.setUtcOffset(std::chrono::hours{1});
    // Declared after the clock, so it is destroyed first and the fake is never in force once it is
    // gone.
    osv::win::ScopedClock scoped(clock);
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
    std::uint16_t year = 0;
    ASSERT_EQ(DOSGetDate(&month, &day, &year), 1);
    ASSERT_EQ(DOSGetTime(&hour, &minute, &second, &hundredths), 1);
    EXPECT_EQ(year, 2032);  // local time, an hour ahead: the new year
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(hour, 0);
    EXPECT_EQ(minute, 30);
    EXPECT_EQ(second, 45);
    // 670 milliseconds are 67 hundredths.
    EXPECT_EQ(hundredths, 67);
    std::uint8_t bytes[2];
    // Stored low byte first to show the order callers rely on: the major version is in the low
    // byte and the minor in the high byte.
    osv::win::storeU16(bytes, DOSGetVersion());
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[1], 0);
}
