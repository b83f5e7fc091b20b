#pragma once
// The texts that sum up the selection: the main window's status line and the
// Items page's totals.
#include <cstdint>
#include <string>

#include "unlock-disk-builder/builder.h"

namespace osv::tobrinel {

// Bytes as whole kilobytes, rounded up: "1 K" for 1 byte, "0 K" for none.
std::string kilobytesText(std::uint64_t bytes);

// The status line: the free space required for a folder or with "use
// available disk space"; otherwise the number of disks required.
std::string statusText(const Totals& totals, bool floppyDestination, Formatting formatting);

// "Total size: <K>" and "<n> items selected".
std::string totalSizeText(std::uint64_t bytes);
std::string selectedCountText(std::uint32_t count);

}  // namespace osv::tobrinel
