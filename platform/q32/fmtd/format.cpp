// Formatting a FAT12 diskette and transferring the system to it.
#include "platform/q32/fmtd/format.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/q32/drive_table.h"
#include "platform/q32/fat12_layout.h"
#include "platform/q32/search_path.h"
#include "platform/q32/volume.h"
#include "platform/win/attributes.h"
#include "platform/win/byte_order.h"
#include "platform/win/clock.h"
#include "platform/win/dos_time.h"
#include "platform/win/files.h"
#include "platform/win/text.h"
#include "platform/win/unique_fd.h"

namespace osv::q32 {
namespace {

// Turns an image file or floppy device into an empty FAT12 disk and can copy system files onto it.
// FormatAsRequested resolves a drive request into a medium, type and label for formatFloppyMedium,
// which checks the medium, builds the system area in memory and writes it through a raw
// descriptor. Once that descriptor is synced and closed, the medium is opened again as a volume
// for the file copies. The cancel flag is the only shared state: CancelFormat sets it from another
// thread, and the running format consumes it between tracks.
std::atomic<bool> gCancel{false};

// Files are reported and then copied in this order, so IO.SYS, when present, is the first file put
// on the new disk.
constexpr const char* kSystemFileNames[] = {"IO.SYS", "MSDOS.SYS", "DRVSPACE.BIN", "COMMAND.COM"};

// A single pwrite may store less than asked, so the loop goes on from where it stopped. A return
// of 0 counts as failure, as retrying it could loop for ever.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t off) {
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        off += static_cast<std::uint64_t>(r);
    }
    return true;
}

bool readAll(int fd, std::uint8_t* p, std::size_t n, std::uint64_t off) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the medium ended before n bytes were read, which is a failure here and not a
        // short success.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        off += static_cast<std::uint64_t>(r);
    }
    return true;
}

win::FileTime nowFileTime() {
    auto us = win::now().time_since_epoch().count();
    // A microsecond is ten ticks of 100 ns. A clock set before 1970 is held at 0, since a negative
    // count would wrap in the unsigned type.
    return win::kUnixEpochFileTime + static_cast<win::FileTime>(std::max<std::int64_t>(us, 0)) * 10;
}

// The system areas of a new disk: boot sector, both tables, root folder with
// the label entry.
std::vector<std::uint8_t> systemArea(const FloppyGeometry& g, std::string_view label) {
    // The root folder must fill whole sectors for this division to be exact: 112 entries of 32
    // bytes take 7, 224 take 14 and 240 take 15. A 1.44 MB disk needs 1 + 2 * 9 + 14 = 33 sectors
    // in all.
    std::uint32_t rootSectors = g.rootEntries * kDirEntryBytes / kSectorBytes;
    std::uint32_t sectors = 1 + 2 * g.sectorsPerFat + rootSectors;
    std::vector<std::uint8_t> area(std::size_t{sectors} * kSectorBytes, 0);
    win::FileTime now = nowFileTime();
    auto serial = static_cast<std::uint32_t>(now ^ (now >> 32));
    auto boot = makeFat12BootSector(g, label, serial);
    std::copy(boot.begin(), boot.end(), area.begin());
    for (std::uint32_t k = 0; k < 2; ++k) {
        std::uint8_t* fat = &area[(1 + k * g.sectorsPerFat) * kSectorBytes];
        // Three bytes hold the two reserved 12-bit entries, so a media byte of 0xF0 makes entry 0
        // 0xFF0 and entry 1 0xFFF. The entries after them stay 0, which marks their clusters as
        // free.
        fat[0] = g.media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
    if (!label.empty()) {
        std::uint8_t* entry = &area[(1 + 2 * g.sectorsPerFat) * kSectorBytes];
        std::string upper = win::toUpper(label);
        // The length is limited again after the case change, which can alter the byte count of
        // UTF-8 text. More than 11 bytes would run into the attribute byte.
        upper.resize(win::utf8PrefixLength(upper, 11));
        std::fill(entry, entry + 11, ' ');
        std::copy(upper.begin(), upper.end(), entry);
        entry[11] = 0x08;
        // The fallback 0x0021 is the first DOS date: year 0 for 1980, month 1 in bits 5 to 8 and
        // day 1.
        auto dt = win::dosDateTimeFromFileTime(now).value_or(win::DosDateTime{0x0021, 0});
        win::storeU16(entry + 22, dt.time);
        win::storeU16(entry + 24, dt.date);
    }
    return area;
}

int statusResult(VolumeStatus st) {
    switch (st) {
        case VolumeStatus::Ok:
            return kFormatOk;
        case VolumeStatus::WriteProtected:
            return kFormatWriteProtected;
        case VolumeStatus::NotReady:
            return kFormatNotReady;
        default:
            return kFormatBadMedium;
    }
}

// Copies one system file onto the new disk under its upper-case name.
int transfer(Volume& volume, const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return kFormatBadMedium;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole string is the
    // name.
    std::string name = win::toUpper(std::string_view(source).substr(source.rfind('/') + 1));
    std::optional<win::FileTimes> times;
    // The times are optional: when they cannot be read, the file is still copied, without them.
    try {
        times = win::getFileTimes(source);
    } catch (const std::exception&) {
    }
    VolumeStatus st = writeVolumeFile(volume, name, data, times);
    if (st != VolumeStatus::Ok) return statusResult(st);
    std::uint32_t attributes = win::kAttributeArchive;
    // The name is already in upper case here, so a source called io.sys gets these attributes too.
    if (name == "IO.SYS" || name == "MSDOS.SYS")
        attributes = win::kAttributeReadOnly | win::kAttributeHidden | win::kAttributeSystem;
    return statusResult(volume.setAttributes(name, attributes));
}

}  // namespace

int formatFloppyMedium(const std::string& medium, std::uint32_t floppyType, bool full, std::string_view label,
                       const std::vector<std::string>& systemFiles, const FormatCallbacks& callbacks) {
    const FloppyGeometry* g = floppyGeometry(floppyType);
    if (!g || label.size() > 11) return kFormatBadRequest;
    auto cancelled = [&] {
        // The exchange clears the flag as it reads it, so one request stops one format.
        return gCancel.exchange(false) || (callbacks.cancelled && callbacks.cancelled());
    };
    auto progress = [&](int percent) {
        if (callbacks.progress) callbacks.progress(percent);
    };
    // A request made before this point is dropped, so it cannot stop a format begun later.
    gCancel = false;

    struct stat st {};
    // The medium must exist already, even if only as an empty file. Neither lstat nor the open
    // below follows a symbolic link, so a link is refused.
    if (medium.empty() || ::lstat(medium.c_str(), &st) != 0) return kFormatNotReady;
    bool device = S_ISBLK(st.st_mode);
    if (!S_ISREG(st.st_mode) && !device) return kFormatNotReady;
    if (device && !isUsableFloppyDevice(medium)) return kFormatNotReady;
    if (!win::isWritable(medium)) return kFormatWriteProtected;
    win::UniqueFd fd(::open(medium.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return errno == EACCES || errno == EROFS || errno == EPERM ? kFormatWriteProtected : kFormatNotReady;
    if (device) {
        std::uint64_t bytes = 0;
        // A device cannot be resized, so its size must match exactly. An image of another size is
        // cut or extended to fit.
        if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0 || bytes != g->totalBytes()) return kFormatBadMedium;
    } else if (static_cast<std::uint64_t>(st.st_size) != g->totalBytes() &&
               ::ftruncate(fd.get(), static_cast<off_t>(g->totalBytes())) != 0) {
        return errno == ENOSPC || errno == EDQUOT ? kFormatBadMedium : kFormatWriteProtected;
    }

    std::vector<std::uint8_t> area = systemArea(*g, label);
    progress(0);
    if (full) {
        // Track by track: write, read back, compare.
        const std::size_t trackBytes = std::size_t{g->sectorsPerTrack} * kSectorBytes;
        const std::uint32_t tracks = g->heads * g->cylinders;
        std::vector<std::uint8_t> track(trackBytes), back(trackBytes);
        for (std::uint32_t t = 0; t < tracks; ++t) {
            if (cancelled()) return kFormatCancelled;
            std::uint64_t off = std::uint64_t{t} * trackBytes;
            std::fill(track.begin(), track.end(), 0);
            // The system area may end inside a track. At 18 sectors a track has 9216 bytes, so an
            // area of 16,896 fills track 0 and puts 7680 bytes at the start of track 1, with zeros
            // after them.
            if (off < area.size())
                std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(off),
                            std::min<std::size_t>(trackBytes, area.size() - off), track.begin());
            if (!writeAll(fd.get(), track.data(), trackBytes, off)) return kFormatBadMedium;
            // EINVAL means that the medium does not support syncing, which is no sign of a bad
            // sector.
            if (::fdatasync(fd.get()) != 0 && errno != EINVAL) return kFormatBadMedium;
            if (!readAll(fd.get(), back.data(), trackBytes, off) || back != track) return kFormatBadMedium;
            progress(static_cast<int>((t + 1) * 100 / tracks));
        }
    } else {
        // The quick format asks once, before its only write, so a cancel here leaves the disk's
        // contents alone. Old file data stays on the disk, but the new tables list its clusters as
        // free.
        if (cancelled()) return kFormatCancelled;
        if (!writeAll(fd.get(), area.data(), area.size(), 0)) return kFormatBadMedium;
        progress(100);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return kFormatBadMedium;
    // The raw descriptor is closed before the volume opens the same medium.
    fd.reset();

    if (!systemFiles.empty()) {
        auto volume = openImageVolume(medium);
        for (const auto& file : systemFiles) {
            int r = transfer(*volume, file);
            // The first failed copy ends the call, and files copied before it stay on the disk.
            if (r != kFormatOk) return r;
        }
    }
    return kFormatOk;
}

int FormatAsRequested(const FormatRequest& request, const FormatCallbacks& callbacks) {
    if (DiskGetType(request.drive) != kDriveTypeFloppy) return kFormatBadRequest;
    if (request.mode != kFormatFull && request.mode != kFormatQuick) return kFormatBadRequest;
    // The label field may lack its terminator, so the length is bounded by the field. All 12 bytes
    // in use give a label over 11, which formatFloppyMedium refuses.
    std::string label(request.label, ::strnlen(request.label, sizeof request.label));
    auto medium = insertedMedium(request.drive);
    if (!medium) return kFormatNotReady;
    std::vector<std::string> systemFiles;
    if (request.firstDisk) systemFiles = SFReportSystemFiles();
    return formatFloppyMedium(*medium, DiskGetFloppyType(request.drive), request.mode == kFormatFull, label,
                              systemFiles, callbacks);
}

// Returns at once without waiting; a full format notices the flag before its next track.
void CancelFormat() {
    gCancel = true;
}

std::vector<std::string> SFReportSystemFiles() {
    std::vector<std::string> files;
    char boot = DiskGetBootDrive();
    auto folder = boot ? driveFolder(boot) : std::nullopt;
    if (!folder) return files;
    for (const char* name : kSystemFileNames) {
        auto found = findInFolderNoCase(*folder, name);
        if (!found) continue;
        std::string path = *folder + "/" + *found;
        struct stat st {};
        // Here stat follows links, so a link to a regular file is reported under the link's own
        // path.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    return files;
}

}  // namespace osv::q32
