#pragma once
// Whether a library file may be loaded into a process: the folder named in
// the registry decides what code runs there, so that folder and the file must
// be under the control of the process's own user or root alone. The password
// plug-in loads by this rule, and the set-up checks the product folder by it.
#include <string>

#include "platform/win/export.h"

namespace osv::win {

// True when `path` is a regular file and it and its folder are each owned
// by root or by this process's effective user and writable by neither group
// nor others. A folder with the sticky bit is not enough: its other writers
// could still add files.
OSV_WIN_API bool isTrustedLibraryFile(const std::string& path);

}  // namespace osv::win
