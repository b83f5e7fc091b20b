#pragma once
// Rewriting a file in place, crash-safe: the core of encryption, decryption
// and relabelling.
//
// What survives a crash, and how. The result is never written into the file:
// it is built in a temporary beside it ("~ENC%04x.BAK" for a protected file,
// "~DEC%04x.BAK" for a plaintext), created exclusively, mode 0600 and locked
// while the operation runs. The temporary is synced, given the file's mode,
// attributes and times, and put over the file in one step (the commit), after
// which the folder is synced. So the file under its own name is at every
// moment its whole old or its whole new content. A kill leaves at most the
// temporary, which the recovery (recover_interrupted_files.h) wipes and
// removes. After the commit, an old content that was plaintext is overwritten
// through a descriptor still open on it, unless another hard link names it.
// A failure, a cancel or a full disk wipes and removes the temporary and
// leaves the file untouched.
//
// The operation holds the driver's override on the file and on the temporary
// throughout, and a share lock on the file (others may read, no one may take
// it for writing). It works on regular files only and never follows a link.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace osv::kvx {

// The protected-file result codes this layer gives.
inline constexpr std::uint16_t kSecureOk = 1;
inline constexpr std::uint16_t kSecureFailed = 2;
inline constexpr std::uint16_t kSecureNoFile = 4;
inline constexpr std::uint16_t kSecureNoTemporary = 1202;

// The file and its finished temporary, both named in the folder open as
// `folderFd`, at the moment of the commit.
struct CommitFiles {
    int folderFd = -1;
    std::string folder;
    std::string name;       // the file's own name
    std::string temporary;  // the temporary's name
    int sourceFd = -1;      // the file as opened (the old content)
    int temporaryFd = -1;   // the temporary (the new content, synced)
};

// The one step that makes the new content the file's. The standard step
// renames the temporary over the name; a mode that must keep the file's inode
// (programs already hold it open) puts its own step here. Throws
// FileException; when it throws, the file must still be its old content.
class CommitStep {
  public:
    virtual ~CommitStep() = default;
    virtual void commit(const CommitFiles& files) = 0;
};

// Renames the temporary over the name and syncs the folder
// (win::replaceFileWith).
class RenameOverCommit : public CommitStep {
  public:
    void commit(const CommitFiles& files) override;
};

// Gives `temporaryFd` what the file open as `sourceFd` (whose stat is `st`)
// has: owner (where we may), mode, the attributes Linux keeps no bits for,
// and the access and write times. False with errno on a failure.
bool takeOverMetadata(int sourceFd, const struct stat& st, int temporaryFd);

struct RewriteRequest {
    std::string path;
    std::string_view temporaryPrefix;  // "~ENC" or "~DEC"
    // The old content is plaintext: overwrite it once it is replaced.
    bool wipeOldContent = false;
    // Looks at the opened file before anything is created: kSecureOk to go
    // on, or the code that ends the operation (no temporary is made).
    std::function<std::uint16_t(int sourceFd, const struct stat& st)> prepare;
    // Writes the whole new content into the temporary (through the I/O seam,
    // secure_file_io.h): kSecureOk, or the code that ends the operation.
    std::function<std::uint16_t(int sourceFd, const struct stat& st, int temporaryFd)> writeContent;
    // Null: RenameOverCommit.
    CommitStep* commit = nullptr;
    // Where to put the temporary's name, once one is made (may be null).
    std::string* usedTemporary = nullptr;
};

// Runs one rewrite: kSecureOk, kSecureNoFile (missing, a link, not a regular
// file, or the name changed under us), kSecureNoTemporary (no temporary could
// be made), kSecureFailed (the share lock, a sync, the commit), or what
// prepare or writeContent returned. Only kSecureOk changes the file.
std::uint16_t rewriteInPlace(const RewriteRequest& request);

}  // namespace osv::kvx
