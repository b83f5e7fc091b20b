#pragma once
// Whether a library file may be loaded into the host's process: the folder
// named in the registry decides what code runs there, so that folder and the
// file must be under the control of the host's own user or root alone.
#include <string>

namespace osv::weskalin {

// True when `path` is a regular file and it and its folder are each owned
// by root or by this process's effective user and writable by neither group
// nor others. A folder with the sticky bit is not enough: its other writers
// could still add files.
bool isTrustedLibraryFile(const std::string& path);

}  // namespace osv::weskalin
