#pragma once
// Puts a new copy of a whole file in place without ever leaving the path
// without a complete file: the bytes go into a new file in the same folder,
// which is synced, renamed over the old name in one step, and then the folder
// is synced so the rename itself survives a power cut. Until the rename the
// old file is untouched; after it the new one is whole.
//
// Kept private to the kernel until the platform offers the same write for
// every stored file; the kernel calls only this function for it.
#include <sys/types.h>
#include <cstdint>
#include <span>
#include <string>

namespace osv::kvx {

// Replaces `path` by a file holding `bytes`, created with `mode`. Throws
// win::FileException naming the path; on failure the old file is left as it
// was and the new copy is removed.
void replaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode = 0600);

}  // namespace osv::kvx
