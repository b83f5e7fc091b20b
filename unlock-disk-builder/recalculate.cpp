// Planning: capacities, rounding, to-copy marks, totals and disks required.
#include <algorithm>

#include "platform/q32/drive_table.h"
#include "platform/win/text.h"
#include "unlock-disk-builder/builder.h"

namespace osv::tobrinel {
namespace {

// Bytes and cluster size for each floppy type, in type order: floppyPlan() reads entry type - 1,
// so type 4 gives 1457664 and 512.
constexpr FloppyPlan kPlans[] = {
    {362496, 1024}, {730112, 1024}, {1213952, 512}, {1457664, 512}, {2915328, 1024},
};

}  // namespace

std::optional<FloppyPlan> floppyPlan(std::uint32_t floppyType) {
    if (floppyType < 1 || floppyType > 5) return std::nullopt;
    return kPlans[floppyType - 1];
}

Builder::Builder(ItemTable& items, SpecialItemProvider& special, BuildUi& ui, DriveAccess& drives)
    : items_(items), special_(special), ui_(ui), drives_(drives) {
    // The default opener splits the path at its last slash and opens the file through a volume on
    // its folder. For "/a.txt" the slash is at 0, so the folder is "/"; a path without a slash is
    // NotFound.
    openSource_ = [](const std::string& path, std::unique_ptr<q32::VolumeFile>& file) {
        std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return q32::VolumeStatus::NotFound;
        auto folder = q32::openFolderVolume(slash == 0 ? "/" : path.substr(0, slash));
        return folder->open(path.substr(slash + 1), false, file);
    };
}

bool Builder::destinationIsFloppy() {
    return options_.drive && drives_.driveType(options_.drive) == q32::kDriveTypeFloppy &&
           floppyPlan(drives_.floppyType(options_.drive));
}

bool Builder::formattingRequested() {
    return destinationIsFloppy() &&
           (options_.formatting == Formatting::Full || options_.formatting == Formatting::Quick);
}

bool Builder::namedRegistryFile(const UnlockItem& item) const {
    for (std::string_view name : {std::string_view(item.destination), fileNamePart(item.source)})
        if (win::equalsNoCase(name, "SYSTEM.DAT") || win::equalsNoCase(name, "USER.DAT")) return true;
    return false;
}

Totals Builder::recalculate() {
    Totals t;
    bool floppy = destinationIsFloppy();
    bool format = formattingRequested();
    if (floppy) {
        // Dereferenced unchecked below, because destinationIsFloppy() holds only for a type that
        // has a plan.
        auto plan = floppyPlan(drives_.floppyType(options_.drive));
        t.capacity = plan->capacity;
        t.cluster = plan->cluster;
    }
    // Must come before the loop, whose roundUp() calls work with this cluster size.
    items_.setClusterSize(t.cluster);
    std::uint64_t total = 0;
    for (auto& item : items_.items()) {
        item.roundedSize = items_.roundUp(item.size);
        item.disk = 0;
        // System files are needed just when the disk gets formatted: then they are forced in,
        // otherwise forced out, whatever was chosen before.
        if (item.has(kItemSystemBoot)) {
            if (format) {
                item.flags |= kItemRequired | kItemSelected;
                item.flags &= ~kItemUnavailable;
            } else {
                item.flags |= kItemUnavailable;
                item.flags &= ~(kItemSelected | kItemRequired);
            }
        }
        item.toCopy = 1;
        if (item.unavailable() || (!item.selected() && !item.required())) item.toCopy = 0;
        // An item bigger than a whole floppy, by rounded or plain size, stays out of the copy and
        // the totals.
        if (floppy && (t.capacity < item.roundedSize || t.capacity < item.size)) item.toCopy = 0;
        if (countOutRegistry_ && namedRegistryFile(item)) item.toCopy = 0;
        if (item.toCopy) {
            total += item.roundedSize;
            ++t.count;
        }
    }
    // Summed in 64 bits and capped, so a huge selection cannot wrap round to a small total.
    t.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
    if (options_.installMode) {
        t.disksRequired = 1;
    } else if (t.capacity) {
        // (unsigned 32-bit)(total * 1.2) / capacity + 1, kept inside 32 bits.
        double scaled = std::min(static_cast<double>(t.total) * 1.2, 4294967295.0);
        // A fifth is added for slack: 1457664 bytes on a disk of 1457664 give 1749196 / 1457664 +
        // 1 = 2 disks, while 1000000 bytes give 0 + 1 = 1.
        t.disksRequired = static_cast<std::uint32_t>(scaled) / t.capacity + 1;
    } else {
        t.disksRequired = 1;
    }
    totals_ = t;
    return t;
}

}  // namespace osv::tobrinel
