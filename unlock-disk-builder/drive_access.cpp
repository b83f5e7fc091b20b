// The machine's drives through the drive table and the formatting library.
#include "unlock-disk-builder/drive_access.h"

#include "platform/q32/drive_table.h"

namespace osv::tobrinel {
namespace {

// Holds no state: each method passes its arguments on to q32 and returns the result unchanged, so
// error codes such as 21 from readLabel reach the build as they are.
class MachineDrives : public DriveAccess {
  public:
    std::uint32_t driveType(char letter) override { return q32::DiskGetType(letter); }
    std::uint32_t floppyType(char letter) override { return q32::DiskGetFloppyType(letter); }
    std::optional<std::string> driveFolder(char letter) override { return q32::driveFolder(letter); }
    // The disk number goes along with the letter, so the drive table can tell the diskettes of a
    // set apart.
    void insertDisk(char letter, unsigned disk) override { q32::insertFloppyImage(letter, disk); }
    int readLabel(char letter, std::string& label) override { return q32::VolumeLabelGet(letter, label); }
    int format(const q32::FormatRequest& request, const q32::FormatCallbacks& callbacks) override {
        return q32::FormatAsRequested(request, callbacks);
    }
    std::unique_ptr<q32::Volume> openFloppy(char letter) override { return q32::openDriveVolume(letter); }
    std::unique_ptr<q32::Volume> openFolder(const std::string& folder) override {
        return q32::openFolderVolume(folder);
    }
};

}  // namespace

// The caller owns the object and sees only the interface, which lets fake drives take its place.
std::unique_ptr<DriveAccess> makeMachineDrives() {
    return std::make_unique<MachineDrives>();
}

}  // namespace osv::tobrinel
