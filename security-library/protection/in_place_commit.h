#pragma once
// The commit that keeps the file's inode, for changes made while programs
// hold the file open (the agent's work): a program whose open is already
// bound to the inode must see the new content, which a rename over the name
// would never show it.
//
// The steps, and what a kill at any moment leaves:
//  1. The old content is copied (a reflink where the file system can) into a
//     new "~DEC%04x.BAK" beside the file, given the file's mode, attributes
//     and times, synced, named the file in its origin attribute
//     (kOriginXattrName), renamed (never replacing) to "~REN%04x.BAK", and
//     the folder synced. Killed before the rename: the file is untouched and
//     the "~DEC" is an ordinary leftover, wiped by the recovery.
//  2. The new content is written into the file itself (truncate, write,
//     sync; times kept). Killed here: the recovery finds the "~REN" and
//     renames it back over the file, which is then its whole old content.
//  3. The backup is removed (wiped first when it is plaintext) and the
//     folder synced; the finished temporary goes the same way. Killed here:
//     the recovery puts the old content back, still a whole file.
// A failure in step 2 writes the old content back the same way; should even
// that fail, the "~REN" stays for the recovery.
//
// Without extended attributes (the backup could not name its file) the
// standard rename commit is used instead: the content is just as safe, but
// the file gets a new inode.
#include "security-library/protection/secure_file_rewrite.h"

namespace osv::kvx {

class InPlaceCommit : public CommitStep {
  public:
    // `oldIsPlaintext`: the backup is wiped before it goes;
    // `newIsPlaintext`: the finished temporary likewise.
    InPlaceCommit(bool oldIsPlaintext, bool newIsPlaintext)
        : oldIsPlaintext_(oldIsPlaintext), newIsPlaintext_(newIsPlaintext) {}
    void commit(const CommitFiles& files) override;

  private:
    bool oldIsPlaintext_;
    bool newIsPlaintext_;
};

}  // namespace osv::kvx
