#pragma once
// Q32FMTD: formatting diskettes and the system files of the boot drive.
//
// A diskette is a FAT12 image file or floppy device of a drive of the drive
// table (platform/q32/drive_table.h), formatted with the geometry of the
// drive's floppy type:
//   type  size    sectors x heads x cylinders  sectors per cluster  root entries
//   1     360K    9 x 2 x 40                   2                    112
//   2     720K    9 x 2 x 80                   2                    112
//   3     1.2 MB  15 x 2 x 80                  1                    224
//   4     1.44 MB 18 x 2 x 80                  1                    224
//   5     2.88 MB 36 x 2 x 80                  2                    240
// A full format writes and reads back every sector; a quick format writes
// the boot sector, the allocation tables and the root folder. The label goes
// into the boot sector and the root folder. The boot code only tells that the
// disk cannot start a system. Formatting the first disk of a set transfers
// the boot drive's system files to it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/q32/q32_export.h"

namespace osv::q32 {

inline constexpr std::uint32_t kFormatQuick = 1;
inline constexpr std::uint32_t kFormatFull = 2;

// The request the builder fills, with its fields in the documented order.
struct FormatRequest {
    char drive = 0;                    // drive letter
    std::uint32_t firstDisk = 0;       // 1 when formatting the first disk of the set
    std::uint32_t reserved1 = 0;       // 0
    std::uint32_t mode = 0;            // kFormatFull or kFormatQuick
    std::uint32_t reserved2 = 0;       // 0
    std::uint32_t reserved3 = 0;       // 0
    std::uint8_t reserved4[2] = {};    // 0
    char label[12] = {};               // volume label, zero-terminated
    std::uint32_t dos6OrLater = 0;     // 1 when the DOS version is 6.0 or later
    std::uint32_t progressWindow = 0;  // handle of the progress dialog
};

// Results of FormatAsRequested.
inline constexpr int kFormatOk = 0;
inline constexpr int kFormatCancelled = 1;
inline constexpr int kFormatNotReady = 2;        // no diskette, or its image or device cannot be used
inline constexpr int kFormatWriteProtected = 3;  //
inline constexpr int kFormatBadMedium = 4;       // a sector did not read back as written, or I/O failed
inline constexpr int kFormatBadRequest = 5;      // not a floppy drive, unknown mode or label

// Progress in percent (0..100), and a cancel check polled between tracks.
struct FormatCallbacks {
    std::function<void(int percent)> progress;
    std::function<bool()> cancelled;
};

// Formats the diskette in the request's drive.
OSV_Q32_API int FormatAsRequested(const FormatRequest& request, const FormatCallbacks& callbacks = {});
// Asks a format in progress (in any thread) to stop; it ends with kFormatCancelled.
OSV_Q32_API void CancelFormat();

// Formats an image file or device as the given floppy type (1..5). An image
// file is created or resized to the type's size; a device must have it.
// `systemFiles` are copied to the new disk (hidden, system and read-only for
// IO.SYS and MSDOS.SYS). One of the results above.
OSV_Q32_API int formatFloppyMedium(const std::string& medium, std::uint32_t floppyType, bool full,
                                   std::string_view label, const std::vector<std::string>& systemFiles,
                                   const FormatCallbacks& callbacks = {});

// The system boot files the boot drive holds, as full paths, in the order
// IO.SYS, MSDOS.SYS, DRVSPACE.BIN, COMMAND.COM (names found ignoring case);
// empty when it holds none.
OSV_Q32_API std::vector<std::string> SFReportSystemFiles();

}  // namespace osv::q32
