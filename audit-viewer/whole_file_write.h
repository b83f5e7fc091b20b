#pragma once
// Puts a whole new content in place of a file so that the path always holds a
// complete file: the bytes go into a new copy beside it
// (".<name>.writing.XXXXXX"), which is synced and renamed over the old name in
// one step, and the folder is synced so that the rename itself lasts. Until
// the rename the old file is untouched.
//
// The viewer's own until the platform's files offer this write for every
// stored file; field files are the only files the viewer writes through it.
#include <cstdint>
#include <span>
#include <string>

namespace osv::tesslor {

// False when the copy cannot be made, written, synced or put in place; the
// copy is then removed and the old file left as it was. A new file gets the
// mode a new file of the user gets (0666 less the umask), a replaced one
// keeps its mode.
bool replaceWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace osv::tesslor
