#pragma once
// What the build asks of the machine's drives, as one interface so that
// tests can give it fake drives. The real one goes to the drive table and the
// formatting library (platform/q32).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/q32/fmtd/format.h"
#include "platform/q32/volume.h"

namespace osv::tobrinel {

class DriveAccess {
  public:
    virtual ~DriveAccess() = default;
    // DiskGetType: 12 for a floppy drive, 3 for a fixed drive, 0 for none.
    virtual std::uint32_t driveType(char letter) = 0;
    // DiskGetFloppyType: 1..5, 0 for other drives.
    virtual std::uint32_t floppyType(char letter) = 0;
    // The folder of a fixed drive.
    virtual std::optional<std::string> driveFolder(char letter) = 0;
    // The user put disk `disk` in the drive and clicked OK.
    virtual void insertDisk(char letter, unsigned disk) = 0;
    // VolumeLabelGet: 0, 21 not ready, or another error.
    virtual int readLabel(char letter, std::string& label) = 0;
    // FormatAsRequested.
    virtual int format(const q32::FormatRequest& request, const q32::FormatCallbacks& callbacks) = 0;
    // The volume of the disk now in a floppy drive.
    virtual std::unique_ptr<q32::Volume> openFloppy(char letter) = 0;
    // A folder as a volume.
    virtual std::unique_ptr<q32::Volume> openFolder(const std::string& folder) = 0;
};

// The machine's drives.
std::unique_ptr<DriveAccess> makeMachineDrives();

}  // namespace osv::tobrinel
