// What every volume shares: status names and the whole-file helpers.
#include "platform/q32/volume.h"

namespace osv::q32 {

// The switch has no default, so the question mark comes only from a value outside the enum, such
// as a cast integer.
std::string_view volumeStatusName(VolumeStatus status) {
    switch (status) {
        case VolumeStatus::Ok:
            return "Ok";
        case VolumeStatus::NotFound:
            return "NotFound";
        case VolumeStatus::DiskFull:
            return "DiskFull";
        case VolumeStatus::WriteProtected:
            return "WriteProtected";
        case VolumeStatus::NotReady:
            return "NotReady";
        case VolumeStatus::NotFormatted:
            return "NotFormatted";
        case VolumeStatus::BadName:
            return "BadName";
        case VolumeStatus::IoError:
            return "IoError";
    }
    return "?";
}

VolumeStatus writeVolumeFile(Volume& volume, std::string_view name, std::span<const std::uint8_t> data,
                             const std::optional<win::FileTimes>& times) {
    std::unique_ptr<VolumeFile> file;
    VolumeStatus st = volume.create(name, file);
    if (st != VolumeStatus::Ok) return st;
    std::size_t written = 0;
    // The count needs no check: a short write comes back as DiskFull, so the status alone decides.
    st = file->write(data, written);
    if (st == VolumeStatus::Ok && times) st = file->setTimes(*times);
    // Closing runs even after a failed write, but its status counts only when nothing failed
    // before, so the first error is the one reported.
    VolumeStatus closed = file->close();
    if (st == VolumeStatus::Ok) st = closed;
    // The file object is gone before its name is deleted.
    file.reset();
    if (st != VolumeStatus::Ok) volume.remove(name);
    return st;
}

VolumeStatus readVolumeFile(Volume& volume, std::string_view name, std::vector<std::uint8_t>& data,
                            std::size_t limit) {
    data.clear();
    std::unique_ptr<VolumeFile> file;
    VolumeStatus st = volume.open(name, false, file);
    if (st != VolumeStatus::Ok) return st;
    // The size is checked before the buffer grows, so an oversized file costs no memory.
    if (file->size() > limit) return VolumeStatus::IoError;
    data.resize(static_cast<std::size_t>(file->size()));
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t got = 0;
        st = file->read(std::span(data).subspan(done), got);
        if (st != VolumeStatus::Ok) return st;
        // The file ended before its stated size; without this exit the loop would never finish.
        // The buffer keeps its full size on such failures, so callers must go by the status.
        if (got == 0) return VolumeStatus::IoError;
        done += got;
    }
    return file->close();
}

}  // namespace osv::q32
