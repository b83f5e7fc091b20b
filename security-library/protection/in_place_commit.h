#pragma once
// The commit that keeps the file's inode, for changes made while programs
// hold the file open (the agent's work): a program whose open is already
// bound to the inode must see the new content, which a rename over the name
// would never show it.
//
// It rolls forward: once the new content is whole and marked as such, the
// change is finished whatever happens. The steps, and what a kill at any
// moment leaves:
//  1. A token is recorded in the machine root (commit_record.h). The
//     finished temporary (the whole new content, synced, with the file's
//     mode, attributes and times) is named the file in its origin attribute
//     (kOriginXattrName), given the token (kCommitXattrName), renamed (never
//     replacing) to "~REN%04x.BAK", and it and the folder synced. Killed
//     before the rename: the file is untouched and the temporary an ordinary
//     leftover, wiped by the recovery.
//  2. The new content is copied into the file itself, over the old bytes
//     (the file's own blocks are overwritten, not dropped for new ones), the
//     file cut to the new length, its times put back, and synced. Killed
//     here: the recovery finds the "~REN" and renames it over the file,
//     which is then its whole new content.
//  3. The "~REN" is removed (wiped first when it is plaintext), the folder
//     synced and the token forgotten. Killed here: the recovery renames the
//     "~REN" over a file that already has its content.
// Nothing of the old content is copied and nothing but a plaintext result is
// wiped. A failure in step 1 leaves the file untouched; a failure to write
// into the file in step 2 finishes the change the way the recovery would
// (the file then gets the temporary's inode), and should even that rename
// fail, the "~REN" stays for the recovery.
//
// The recovery (recover_interrupted_files.h) renames a "~REN" over the file
// its attribute names only when the mark carries a recorded token (and is
// owned as the file is); anything else is left alone, the backups of the old
// content that an earlier form of this commit left without a token included.
//
// Without extended attributes (the temporary could not name its file) the
// standard rename commit is used instead: the content is just as safe, but
// the file gets a new inode.
#include "security-library/protection/secure_file_rewrite.h"

namespace osv::kvx {

class InPlaceCommit : public CommitStep {
  public:
    // `newIsPlaintext`: the new content is plaintext (a decryption), so its
    // temporary is wiped before it goes.
    explicit InPlaceCommit(bool newIsPlaintext) : newIsPlaintext_(newIsPlaintext) {}
    void commit(const CommitFiles& files) override;

  private:
    bool newIsPlaintext_;
};

}  // namespace osv::kvx
