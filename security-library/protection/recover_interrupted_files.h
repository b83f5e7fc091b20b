#pragma once
// Clearing up after protected-file operations that were killed midway.
//
// An operation builds its result in a temporary beside the file and puts it
// over the file in one step, so the file under its own name is always its
// whole old or whole new content; what a kill leaves is only the temporary,
// which may hold plaintext. Recovery wipes (one pass) and removes such
// temporaries. It never renames one back: the file is already complete.
#include <cstddef>
#include <string>

#include "security-library/kvx.h"

namespace osv::kvx {

// Wipes and removes, in `folder`, every regular file named exactly "~ENC",
// "~DEC" or "~TCH", four hexadecimal digits and ".BAK" (case ignored) that no
// running operation holds (a lock test that does not wait). Other names, even
// "~encyclopedia.bak", links and folders are left alone. The number of files
// removed; 0 when the folder cannot be read.
KVX_API std::size_t recoverInterruptedFiles(const std::string& folder);

}  // namespace osv::kvx
