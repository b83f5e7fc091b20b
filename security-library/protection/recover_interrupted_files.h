#pragma once
// Clearing up after protected-file operations that were killed midway.
//
// An operation builds its result in a temporary beside the file and puts it
// over the file in one step, so the file under its own name is always its
// whole old or whole new content; what a kill leaves is only the temporary,
// which may hold plaintext. Recovery wipes (one pass) and removes such
// temporaries. It never renames one back: the file is already complete.
//
// A change made in place (in_place_commit.h) is the exception: while it
// writes into the file, the file's whole new content waits in a "~REN"
// naming the file. Recovery renames such a "~REN" over its file, so a file
// cut short mid-write is whole again with its new content; but only a "~REN"
// that a commit of this workstation left (commit_record.h), never one that
// another account could have put into the folder.
#include <cstddef>
#include <string>

#include "security-library/kvx.h"

namespace osv::kvx {

// Wipes and removes, in `folder`, every regular file named exactly "~ENC",
// "~DEC" or "~TCH", four hexadecimal digits and ".BAK" (case ignored) that no
// running operation holds (a lock test that does not wait). First, every
// "~REN" that no running operation holds, whose origin attribute names a
// plain regular file in the folder, that this process's user owns with one
// link, that the named file's owner owns too, and whose commit token is
// recorded in the machine root, is renamed over that name and its token
// forgotten. Any other "~REN" is left alone and reported once on standard
// error. Other names, even "~encyclopedia.bak", links and folders are left
// alone. The number of files removed or put back; 0 when the folder cannot be
// read.
KVX_API std::size_t recoverInterruptedFiles(const std::string& folder);

}  // namespace osv::kvx
