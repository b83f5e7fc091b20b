/*
 * Turns totals and counts into the sentences the user reads, by filling numbers into string
 * resources. Sizes go through kilobytesText(), so they round alike everywhere.
 */
#include "unlock-disk-builder/shell/status_text.h"

#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

namespace {
constexpr std::uint32_t kStrTotalSize = 1087;
constexpr std::uint32_t kStrItemsSelected = 1088;
constexpr std::uint32_t kStrOneDisk = 1089;
constexpr std::uint32_t kStrUpToDisks = 1090;
constexpr std::uint32_t kStrFreeSpace = 1103;
}  // namespace

std::string kilobytesText(std::uint64_t bytes) {
    // 1024 bytes give "1 K" and 1025 give "2 K": a size is never understated.
    return std::to_string((bytes + 1023) / 1024) + " K";
}

std::string statusText(const Totals& totals, bool floppyDestination, Formatting formatting) {
    if (!floppyDestination || formatting == Formatting::UseAvailable)
        return formatString(kStrFreeSpace, {kilobytesText(totals.total)});
    const std::string disks = std::to_string(totals.disksRequired);
    // The singular text also serves 0 disks, which shows as "0" in it.
    return formatString(totals.disksRequired <= 1 ? kStrOneDisk : kStrUpToDisks, {disks});
}

std::string totalSizeText(std::uint64_t bytes) {
    return formatString(kStrTotalSize, {kilobytesText(bytes)});
}

std::string selectedCountText(std::uint32_t count) {
    return formatString(kStrItemsSelected, {std::to_string(count)});
}

}  // namespace osv::tobrinel
