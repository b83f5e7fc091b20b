#pragma once
// The checks the folder picker makes of a destination folder, shared by the
// picker itself, the saved destination of an unattended build and the DEST
// switch, so that no way of naming a folder skips one of them.
#include <string>

#include "unlock-disk-builder/drive_access.h"

namespace osv::tobrinel {

// Whether two paths name the same place once links and "." are resolved.
bool samePath(const std::string& a, const std::string& b);

// Whether a path names an existing folder.
bool isFolder(const std::string& path);

// Absolute, short enough, with no parent steps: what the folder picker accepts.
bool validFolderPath(const std::string& path);

// Whether a folder is a drive root: "/", a mount point, or a drive's folder.
bool isDriveRootFolder(const std::string& folder, DriveAccess& drives);

}  // namespace osv::tobrinel
