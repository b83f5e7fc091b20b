#pragma once
// What the command line and the saved destination decide before the window
// opens.
//
// Switches: /AUTO, /DEST <path>, /INSTALL, /FULLFORMAT, /QUICKFORMAT ("-"
// works as well as "/", case ignored); of the two formats the later one
// holds. A destination (DEST, else the saved one) on a floppy drive becomes
// that drive and unattended mode goes off; a destination that is not an
// existing folder, or is a drive root ("/", a mount point, the folder of a
// drive), is dropped and unattended mode goes off. So /AUTO acts only with
// an ordinary existing folder, and never writes into a root with "yes to all".
#include <optional>
#include <span>
#include <string>

#include "platform/q32/config_switch.h"
#include "unlock-disk-builder/builder.h"
#include "unlock-disk-builder/drive_access.h"

namespace osv::tobrinel {

inline constexpr q32::SwitchRule kSwitches[] = {
    {"AUTO"}, {"DEST", true}, {"INSTALL"}, {"FULLFORMAT"}, {"QUICKFORMAT"}};

struct StartOptions {
    bool unattended = false;
    bool install = false;
    std::optional<Formatting> formatOverride;  // from /FULLFORMAT or /QUICKFORMAT
    char floppyDrive = 0;                      // the destination is this floppy drive
    std::string folder;                        // else the destination folder ("" none)
};

// The floppy drive a path names: "A:", "A:\", "a:/", or a floppy drive's
// image folder; 0 for none.
char floppyDriveOf(const std::string& path, DriveAccess& drives);

StartOptions reconcileStartOptions(const q32::ConfigSwitches& switches,
                                   const std::optional<std::string>& saved, DriveAccess& drives);

}  // namespace osv::tobrinel
