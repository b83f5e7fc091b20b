#pragma once
// The read-only sources of machine data (CMOS, BIOS, hard disks, fixed
// volumes) and the settings that name them. See q32krnld_machine.h for the
// settings. Nothing in this file has a write path: sources are opened
// O_RDONLY and only ever read with pread.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/q32/q32krnld.h"
#include "platform/win/unique_fd.h"

namespace osv::q32 {

// The settings key under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kMachineKey = "Software\\Quenlark\\Ostrival\\Machine";

// A string setting of the machine key; nullopt when absent or empty.
std::optional<std::string> machineSetting(std::string_view name);

// A path as a source: a relative path hangs off the machine root, as the
// drive table's folders do.
std::string sourcePath(std::string_view path);
// A setting that names a source, made a full path.
std::optional<std::string> sourceSetting(std::string_view name);

// A source, opened read-only for the life of the object.
class SourceFile {
  public:
    // nullopt with errno set when the path cannot be opened for reading. A
    // folder is refused (EISDIR).
    static std::optional<SourceFile> open(const std::string& path);

    SourceFile(SourceFile&& other) noexcept = default;
    SourceFile& operator=(SourceFile&& other) noexcept = default;

    // Reads exactly out.size() bytes at `offset`; false (errno EIO for a
    // short read) otherwise.
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

    // The size in bytes of a file or block device; nullopt for a character
    // device, whose size the layer does not know.
    std::optional<std::uint64_t> size() const { return size_; }
    bool isCharDevice() const { return S_ISCHR(st_.st_mode); }
    bool isBlockDevice() const { return S_ISBLK(st_.st_mode); }
    int fd() const { return fd_.get(); }

  private:
    SourceFile(win::UniqueFd fd, const struct stat& st, std::optional<std::uint64_t> size)
        : fd_(std::move(fd)), st_(st), size_(size) {}
    win::UniqueFd fd_;
    struct stat st_ {};
    std::optional<std::uint64_t> size_;
};

// Where a hard disk's geometry came from.
enum class GeometryOrigin { Setting, Device, PartitionTable, Default };

// A hard disk and its geometry as the BIOS would report it.
struct PhysicalDisk {
    SourceFile file;
    std::uint16_t cylinders = 0;  // 1..1024
    std::uint16_t heads = 0;      // 1..255
    std::uint8_t sectors = 0;     // 1..63
    std::uint64_t sizeBytes = 0;
    GeometryOrigin origin = GeometryOrigin::Default;
};

// The number of hard disks the settings name: Disk80, Disk81, ... without a
// gap.
unsigned physicalDiskCount();

// Opens disk `drive` (0x80 and on) and works out its geometry: "GeometryNN"
// when given, else the device's own for a block device, else the end
// addresses of its partition entries, else 255 heads and 63 sectors; the
// cylinders follow from the size unless the setting gives them, and are
// capped at 1024. nullopt with errno set: ENODEV for no such disk, EINVAL
// for a geometry setting that is not "C/H/S" within 1..65535/1..255/1..63 or
// a device whose sectors are not 512 bytes, else the error of the source.
std::optional<PhysicalDisk> openPhysicalDisk(std::uint8_t drive);

// Parses "C/H/S" (blanks allowed around the numbers); nullopt when it is not
// three numbers within the ranges above.
struct GeometryText {
    std::uint32_t cylinders;
    std::uint32_t heads;
    std::uint32_t sectors;
};
Q32KRNLD_API std::optional<GeometryText> parseGeometry(std::string_view text);

// The real-time clock as CMOS bytes 0-13 hold it: time and alarm in 24-hour
// BCD, day of week 1-7 from Sunday, status registers A-D. The real reader
// asks the device of the "RTC" setting; tests put their own in place.
using RtcReader = std::function<bool(std::uint8_t bytes[14])>;
// Installs a reader for the process (an empty one restores the device) and
// returns the one it replaced.
Q32KRNLD_API RtcReader setRtcReader(RtcReader reader);
bool readRtc(std::uint8_t bytes[14]);

// One reading of the clock, as the device gives it.
struct ClockReading {
    int year = 0;   // full year
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// CMOS bytes 0-13 for a time and an alarm (the alarm's date is not used).
Q32KRNLD_API void rtcToCmos(const ClockReading& now, const ClockReading& alarm, std::uint8_t bytes[14]);

// Whether a file is one of the machine's sources (same device and inode, or
// same device number for a device node). The drive layer refuses a floppy
// drive that is set to one, so that a build can never write to it.
Q32KRNLD_API bool isMachineSource(const struct stat& st);

}  // namespace osv::q32
