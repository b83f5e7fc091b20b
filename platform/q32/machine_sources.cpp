// The machine's read-only sources and the settings that name them.
#include "platform/q32/machine_sources.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"

namespace osv::q32 {

// Reads the settings under one registry key that name the machine's disks, clock and other
// sources, and opens disks and clock read-only. Setting names lead to paths through sourceSetting,
// paths to descriptors through SourceFile::open, and from there openPhysicalDisk works out a
// disk's size and geometry while readRtc fills clock registers. The device-backed steps report
// failure as an empty result or false, with the reason in errno. The one piece of shared state is
// an installed clock reader, guarded by rtcLock. isMachineSource works backwards, telling whether
// a file is one that the settings name.
std::optional<std::string> machineSetting(std::string_view name) {
    auto key = win::Registry::open(win::RegRoot::LocalMachine, kMachineKey);
    if (!key) return std::nullopt;
    auto value = key->readString(name);
    // An empty value counts as unset, so callers see no difference between the two.
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Relative paths are taken from the machine root's directory. Normalizing is purely textual, so
// "a/../b" becomes "b" even if "a" is a symbolic link. An empty path stays empty, and
// SourceFile::open then refuses it with ENOENT.
std::string sourcePath(std::string_view path) {
    std::filesystem::path p(path);
    if (!path.empty() && p.is_relative()) p = win::MachineRoot::current().dir() / p;
    return p.lexically_normal().string();
}

std::optional<std::string> sourceSetting(std::string_view name) {
    auto value = machineSetting(name);
    if (!value) return std::nullopt;
    return sourcePath(*value);
}

std::optional<SourceFile> SourceFile::open(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    // O_NOCTTY keeps a path that names a terminal from becoming the controlling terminal of the
    // process.
    win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    // Closing a descriptor that is open succeeds and leaves errno alone, so
    // the reason of a failure below survives the close on the way out.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    std::optional<std::uint64_t> size;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        // On Linux st_size is zero for a block device, so the capacity has to come from the
        // driver.
        std::uint64_t bytes = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) return std::nullopt;
        size = bytes;
    } else if (!S_ISCHR(st.st_mode)) {
        // A directory can be opened read-only, so it has to be turned away here. Character devices
        // pass, but with no size.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    return SourceFile(std::move(fd), st, size);
}

// Fills the whole span or fails; after a failure part of the span may already be overwritten.
// pread leaves the descriptor's own position alone, so calls do not depend on each other's order.
bool SourceFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        // off_t is signed, so a larger offset would turn negative in the cast. The first pass
        // tests the bare offset, which catches a huge one before the sum could wrap.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) {
            errno = EINVAL;
            return false;
        }
        ssize_t n =
            ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The end came before the span was full. Asking for 512 bytes at offset 100 of a 200-byte
        // file reads 100, then gets 0 and fails.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Parses an unsigned decimal number with blanks around it.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up all the text, so "12x" is refused, as are a sign and a value beyond
    // 32 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string diskSettingName(std::string_view prefix, std::uint8_t drive) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", drive);
    return std::string(prefix) + hex;
}

// Heads and sectors per track from the end addresses of the partition
// entries of a master boot record; nullopt when it has no usable entry.
std::optional<std::pair<std::uint16_t, std::uint8_t>> geometryFromTable(const SourceFile& file) {
    std::uint8_t mbr[512];
    if (!file.readAt(0, mbr) || win::loadU16(mbr + 510) != 0xAA55) return std::nullopt;
    unsigned heads = 0, sectors = 0;
    for (int i = 0; i < 4; ++i) {
        // The four 16-byte entries start at offset 446. Byte 4 is the type, zero when unused, and
        // byte 5 the last head, counted from zero. The low six bits of byte 6 are the last sector,
        // counted from one; its top two bits belong to the cylinder. Bytes 254 and 0xFF thus give
        // 255 heads and 63 sectors.
        const std::uint8_t* e = mbr + 446 + 16 * i;
        if (e[4] == 0) continue;
        heads = std::max<unsigned>(heads, e[5] + 1u);
        sectors = std::max<unsigned>(sectors, e[6] & 0x3Fu);
    }
    if (heads == 0 || heads > 255 || sectors == 0) return std::nullopt;
    return std::pair{static_cast<std::uint16_t>(heads), static_cast<std::uint8_t>(sectors)};
}

// Held around each use of installedRtc, including the call into the reader itself.
std::mutex rtcLock;
RtcReader& installedRtc() {
    static RtcReader reader;
    return reader;
}

}  // namespace

// Takes cylinders/heads/sectors, such as "1024/255/63". A third slash lands in the last part,
// where parseNumber refuses it.
std::optional<GeometryText> parseGeometry(std::string_view text) {
    std::size_t a = text.find('/');
    if (a == std::string_view::npos) return std::nullopt;
    std::size_t b = text.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto c = parseNumber(text.substr(0, a));
    auto h = parseNumber(text.substr(a + 1, b - a - 1));
    auto s = parseNumber(text.substr(b + 1));
    if (!c || !h || !s) return std::nullopt;
    if (*c < 1 || *c > 65535 || *h < 1 || *h > 255 || *s < 1 || *s > 63) return std::nullopt;
    return GeometryText{*c, *h, *s};
}

// Counts from Disk80 upwards and stops at the first gap: with Disk80 and Disk82 set, the result is
// 1 and the second disk is not reachable through openPhysicalDisk.
unsigned physicalDiskCount() {
    auto key = win::Registry::open(win::RegRoot::LocalMachine, kMachineKey);
    if (!key) return 0;
    unsigned count = 0;
    for (unsigned drive = 0x80; drive <= 0xFF; ++drive) {
        auto value = key->readString(diskSettingName("Disk", static_cast<std::uint8_t>(drive)));
        if (!value || value->empty()) break;
        ++count;
    }
    return count;
}

std::optional<PhysicalDisk> openPhysicalDisk(std::uint8_t drive) {
    if (drive < 0x80 || drive - 0x80u >= physicalDiskCount()) {
        errno = ENODEV;
        return std::nullopt;
    }
    auto path = sourceSetting(diskSettingName("Disk", drive));
    if (!path) {
        errno = ENODEV;
        return std::nullopt;
    }
    auto file = SourceFile::open(*path);
    if (!file) return std::nullopt;
    if (file->isCharDevice()) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (file->isBlockDevice()) {
        int sectorSize = 0;
        if (::ioctl(file->fd(), BLKSSZGET, &sectorSize) != 0) return std::nullopt;
        // The cylinder arithmetic and the partition table read below both work in 512-byte
        // sectors.
        if (sectorSize != 512) {
            errno = EINVAL;
            return std::nullopt;
        }
    }
    PhysicalDisk disk{std::move(*file)};
    // The size is present here: open sets it for regular files and block devices, and character
    // devices were refused above.
    disk.sizeBytes = *disk.file.size();

    std::optional<std::uint32_t> givenCylinders;
    if (auto text = machineSetting(diskSettingName("Geometry", drive))) {
        auto g = parseGeometry(*text);
        // A malformed geometry setting fails the open instead of falling back to the guesses
        // below.
        if (!g) {
            errno = EINVAL;
            return std::nullopt;
        }
        givenCylinders = g->cylinders;
        disk.heads = static_cast<std::uint16_t>(g->heads);
        disk.sectors = static_cast<std::uint8_t>(g->sectors);
        disk.origin = GeometryOrigin::Setting;
    } else {
        // Without a setting, the driver's geometry is tried first, then the partition table, then
        // 255 heads and 63 sectors.
        struct hd_geometry geo {};
        if (disk.file.isBlockDevice() && ::ioctl(disk.file.fd(), HDIO_GETGEO, &geo) == 0 && geo.heads != 0 &&
            geo.sectors != 0 && geo.sectors <= 63) {
            disk.heads = geo.heads;
            disk.sectors = geo.sectors;
            disk.origin = GeometryOrigin::Device;
        } else if (auto hs = geometryFromTable(disk.file)) {
            disk.heads = hs->first;
            disk.sectors = hs->second;
            disk.origin = GeometryOrigin::PartitionTable;
        } else {
            disk.heads = 255;
            disk.sectors = 63;
            disk.origin = GeometryOrigin::Default;
        }
    }
    std::uint64_t cylinders =
        givenCylinders ? *givenCylinders : disk.sizeBytes / (std::uint64_t{disk.heads} * disk.sectors * 512u);
    // A disk smaller than one cylinder still has its first sectors.
    if (cylinders == 0 && disk.sizeBytes >= 512) cylinders = 1;
    // Reached only for a source under 512 bytes with no geometry setting, since parseGeometry
    // demands at least one cylinder.
    if (cylinders == 0) {
        errno = EINVAL;
        return std::nullopt;
    }
    // An 8 GiB disk with 255 heads and 63 sectors has 8589934592 / 8225280 = 1044 whole cylinders,
    // reported as 1024. sizeBytes keeps the full size.
    disk.cylinders = static_cast<std::uint16_t>(std::min<std::uint64_t>(cylinders, 1024));
    return disk;
}

// Hands back the former reader so that the caller can restore it. Because readRtc calls the reader
// under the same non-recursive lock, a reader must not call this function or readRtc.
RtcReader setRtcReader(RtcReader reader) {
    std::lock_guard lock(rtcLock);
    RtcReader previous = std::move(installedRtc());
    installedRtc() = std::move(reader);
    return previous;
}

namespace {

// Puts the tens in the high nibble, so 59 becomes 0x59. Clamping keeps both digits decimal: -1
// gives 0x00.
std::uint8_t toBcd(int value) {
    value = std::clamp(value, 0, 99);
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// Day of week 0 (Sunday) .. 6 of a civil date.
int weekday(int year, int month, int day) {
    // January and February count towards the previous year, which puts the leap day at the end.
    // For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and modulo 7 that is 5, a
    // Friday.
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12 || year < 1) return 0;
    if (month < 3) year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

}  // namespace

void rtcToCmos(const ClockReading& now, const ClockReading& alarm, std::uint8_t bytes[14]) {
    bytes[0] = toBcd(now.second);
    bytes[1] = toBcd(alarm.second);
    bytes[2] = toBcd(now.minute);
    bytes[3] = toBcd(alarm.minute);
    bytes[4] = toBcd(now.hour);
    bytes[5] = toBcd(alarm.hour);
    // The clock register counts days from 1 for Sunday, while weekday counts from 0.
    bytes[6] = static_cast<std::uint8_t>(weekday(now.year, now.month, now.day) + 1);
    bytes[7] = toBcd(now.day);
    bytes[8] = toBcd(now.month);
    bytes[9] = toBcd(now.year % 100);
    // Status registers as a PC's clock leaves them: 32.768 kHz base with
    // 1024 Hz rate, 24-hour BCD, no interrupt pending, battery good.
    bytes[10] = 0x26;
    bytes[11] = 0x02;
    bytes[12] = 0x00;
    bytes[13] = 0x80;
}

bool readRtc(std::uint8_t bytes[14]) {
    {
        std::lock_guard lock(rtcLock);
        // An installed reader replaces the device entirely, and its result is final even when it
        // fails.
        if (installedRtc()) return installedRtc()(bytes);
    }
    std::string path = sourceSetting("RTC").value_or("/dev/rtc0");
    auto file = SourceFile::open(path);
    if (!file) return false;
    if (!file->isCharDevice()) {
        errno = ENOTTY;
        return false;
    }
    struct rtc_time time {};
    if (::ioctl(file->fd(), RTC_RD_TIME, &time) != 0) return false;
    struct rtc_wkalrm wake {};
    if (::ioctl(file->fd(), RTC_WKALM_RD, &wake) != 0) {
        // Not every clock driver answers the wake alarm request; the older one fills in just the
        // time part. If both fail, the whole read fails.
        if (::ioctl(file->fd(), RTC_ALM_READ, &wake.time) != 0) return false;
    }
    // A field the clock does not keep comes back as -1.
    auto field = [](int v) { return v < 0 ? 0 : v; };
    // tm_year counts from 1900 and tm_mon from zero.
    ClockReading now{time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                     time.tm_hour,        time.tm_min,     time.tm_sec};
    ClockReading alarm{0, 0, 0, field(wake.time.tm_hour), field(wake.time.tm_min), field(wake.time.tm_sec)};
    rtcToCmos(now, alarm, bytes);
    return true;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    bool aDevice = S_ISBLK(a.st_mode) || S_ISCHR(a.st_mode);
    bool bDevice = S_ISBLK(b.st_mode) || S_ISCHR(b.st_mode);
    // Device nodes match by the device they stand for, so two nodes for one disk are the same
    // source. The kinds must agree because block and character devices are numbered separately.
    if (aDevice && bDevice && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev)
        return true;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every source path the settings name.
std::vector<std::string> sourcePaths() {
    std::vector<std::string> paths;
    auto key = win::Registry::open(win::RegRoot::LocalMachine, kMachineKey);
    if (!key) return paths;
    for (const auto& value : key->enumValues()) {
        if (value.type != win::RegType::String) continue;
        const std::string name = win::toUpper(value.name);
        // The prefix test takes in every value starting with DISK, so Disk82 is listed even when a
        // gap keeps physicalDiskCount from reaching it.
        if (name == "CMOS" || name == "BIOS" || name == "RTC" || name.rfind("DISK", 0) == 0)
            paths.push_back(sourcePath(std::string(value.data.begin(), value.data.end())));
    }
    if (auto drives = key->openSubkey("Drives")) {
        for (const auto& letter : drives->enumSubkeys()) {
            if (auto drive = drives->openSubkey(letter))
                if (auto volume = drive->readString("Volume")) paths.push_back(sourcePath(*volume));
        }
    }
    return paths;
}

}  // namespace

// Compares file identity, not names, so a source is recognized through a symbolic or hard link
// too. The settings are read afresh on each call, and paths that cannot be examined are skipped.
bool isMachineSource(const struct stat& st) {
    for (const auto& path : sourcePaths()) {
        struct stat other {};
        if (!path.empty() && ::stat(path.c_str(), &other) == 0 && sameFile(st, other)) return true;
    }
    return false;
}

}  // namespace osv::q32
