/*
 * Settles where the program will write and whether it may run unattended, before anything is
 * built. One destination is chosen, trimmed, and tried first as a floppy drive and then as an
 * ordinary folder. The result holds a drive letter, a folder or neither, and unattended mode
 * survives only with a folder.
 */
#include "unlock-disk-builder/shell/start_options.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "platform/q32/drive_table.h"
#include "unlock-disk-builder/folder_checks.h"
#include "unlock-disk-builder/unlock_item.h"

namespace osv::tobrinel {

char floppyDriveOf(const std::string& path, DriveAccess& drives) {
    // Only a bare drive counts: "a:/" gives 'A' when that letter is a floppy drive, while "A:\dir"
    // is too long and falls through to 0.
    if (path.size() >= 2 && path.size() <= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
        path[1] == ':' && (path.size() == 2 || path[2] == '\\' || path[2] == '/')) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        return drives.driveType(letter) == q32::kDriveTypeFloppy ? letter : 0;
    }
    if (path.empty() || path.front() != '/') return 0;
    for (const q32::DriveEntry& entry : q32::readDriveTable()) {
        if (entry.type != q32::kDriveTypeFloppy) continue;
        if ((!entry.imageFolder.empty() && samePath(entry.imageFolder, path)) ||
            (!entry.device.empty() && samePath(entry.device, path)))
            return entry.letter;
    }
    return 0;
}

StartOptions reconcileStartOptions(const q32::ConfigSwitches& switches,
                                   const std::optional<std::string>& saved, DriveAccess& drives) {
    StartOptions o;
    o.unattended = switches.isSet("AUTO");
    o.install = switches.isSet("INSTALL");
    auto full = switches.position("FULLFORMAT");
    auto quick = switches.position("QUICKFORMAT");
    // With /FULLFORMAT at position 1 and /QUICKFORMAT at 3 the first test fails and Quick holds.
    if (full && (!quick || *full > *quick))
        o.formatOverride = Formatting::Full;
    else if (quick)
        o.formatOverride = Formatting::Quick;

    std::string destination;
    // A DEST that proves unusable is dropped below; the saved destination does not step in for it.
    if (auto dest = switches.text("DEST"))
        destination = *dest;
    else if (saved)
        destination = *saved;
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();

    // Tried before the folder case, as an image folder is also an existing folder and has to yield
    // its letter.
    if (char letter = floppyDriveOf(destination, drives)) {
        o.floppyDrive = letter;
        o.unattended = false;
    } else if (!destination.empty() && validFolderPath(destination) && isFolder(destination) &&
               !isDriveRootFolder(destination, drives)) {
        o.folder = destination;
    } else {
        o.unattended = false;
    }
    return o;
}

}  // namespace osv::tobrinel
