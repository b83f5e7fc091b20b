/*
 * Keeps the list of protected folders in a file that is read whole, changed in memory and replaced
 * whole. Add, Remove, Rename and setState hand rewrite a small function that edits the decoded
 * records; rewrite takes the lock, reads the list, applies the function and has writeList put the
 * result in place. IsValid and IsSecure read without the lock, since a replace never shows them a
 * half-written list. GetFirst and GetNext walk the file record by record through handle_, and
 * while it is open the changes and the two checks on the same object are refused.
 */
#include "security-library/protection/secure_directory_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/message_box.h"
#include "platform/win/path_join.h"
#include "platform/win/short_name.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/library_strings.h"
#include "security-library/core/toolkit/md5.h"
#include "security-library/kernel/agent_notification.h"
#include "security-library/protection/korvid_export.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_record.h"

namespace osv::kvx {
namespace {

constexpr const char* kListName = "SECURDIR.LST";
// Has to be in the same folder as the list, because a rename is a single step only within one file
// system.
constexpr const char* kCopyName = "SECURDIR.BAK";
// A file of its own, because each replace puts a new file under the list's name; a lock on the
// list itself would stay with the old one.
constexpr const char* kLockName = "SECURDIR.LCK";
constexpr std::uint32_t kCaptionAgent = 601;
constexpr std::uint32_t kAskCreate = 602;

// A code has to be read together with the method's result: 102 comes with 0 from GetNext but with
// 1 from Remove, where the list was written and nothing matched.
enum Code : std::int16_t {
    kListOk = 0,
    kListEnd = 101,
    kListNotOpenOrNotListed = 102,
    kListCannotRead = 103,
    kListCannotWrite = 104,
    kListEnumerationOpen = 105,
    kListDigestMismatch = 106,
    kListNotCreated = 107,
};

// The status block is optional. The result is handed through, so a method can set the status and
// return in one statement.
int report(tdKVXVALIDATE* status, std::int16_t code, int result) {
    if (status) {
        status->code = code;
        status->reason = 0;
    }
    return result;
}

// A folder path a record can hold: not empty (an empty path names no
// folder) and short enough for its field.
bool fits(const char* path) {
    return path != nullptr && path[0] != '\0' && std::strlen(path) < kDirectoryPathRoom;
}

// A caller may pass null for an output it does not want. Longer text is cut so that the terminator
// still fits: n is at most kDirectoryPathRoom - 1, the index of the last byte.
void putOut(char* out, const std::string& text) {
    if (out == nullptr) return;
    const std::size_t n = std::min(text.size(), kDirectoryPathRoom - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The 8.3 form of an existing path, or empty.
std::string shortFormOf(const std::string& path) {
    // A record may do without a short form; the folder is then found by its long path alone. A
    // form too long for the record's field counts as none.
    try {
        std::string s = win::shortPathName(path);
        return s.size() < kDirectoryPathRoom ? s : std::string();
    } catch (...) {
        return {};
    }
}

// Falls back to the path as given, so that a record keeps a usable long path when the lookup
// fails.
std::string longFormOf(const std::string& path) {
    try {
        return win::longPathName(path);
    } catch (...) {
        return path;
    }
}

// A read may return fewer bytes than asked for, so the loop goes on until the buffer is full. The
// end of the file, even partway through a record, fails just as a read error does.
bool readExactly(int fd, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// An empty file gives an empty vector, which the decoder then judges. Nothing is returned only
// when the open or a read fails, and bytes read before the failure are dropped.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
    win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[8192];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// The lock every change of the list holds from its read to its replace.
class ListLock {
  public:
    // Waits for as long as another holder has the lock. The lock belongs to this one open of the
    // file, so a second ListLock in the same thread would wait for the first without end; the lock
    // must not be nested.
    explicit ListLock(const std::string& directory)
        : fd_(::open(osv::win::joinPath(directory, kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (!fd_) return;
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            // A signal only interrupts the wait, which is then taken up again. Any other error
            // closes the descriptor, so that held() reports that there is no lock.
            if (errno != EINTR) {
                fd_.reset();
                return;
            }
        }
    }
    bool held() const { return fd_.valid(); }

  private:
    win::UniqueFd fd_;  // closing it lets go of the lock
};

// Writes the list whole into SECURDIR.BAK, syncs it and puts it over
// SECURDIR.LST in one step.
bool writeList(const std::string& directory, const std::vector<DirectoryRecord>& folders,
               std::uint8_t digest[kDirectoryDigestSize]) {
    // Checked before the copy is opened, so a path that Rename has made too long fails the change
    // with both files untouched.
    for (const DirectoryRecord& r : folders)
        if (r.longPath.size() >= kDirectoryPathRoom || r.shortPath.size() >= kDirectoryPathRoom) return false;
    const std::vector<std::uint8_t> bytes = encodeDirectoryList(folders);
    const std::string copy = osv::win::joinPath(directory, kCopyName);
    {
        win::UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) return false;
        std::size_t put = 0;
        while (put < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            put += static_cast<std::size_t>(n);
        }
        // The bytes must be on disk before the rename, or a crash could leave the list's name on
        // incomplete data. The close is checked too, since it can report a late write error.
        if (::fsync(fd.get()) != 0 || fd.close() != 0) return false;
    }
    try {
        win::replaceFileWith(copy, osv::win::joinPath(directory, kListName));
    } catch (const win::FileException&) {
        // A failed folder sync after the rename still leaves the new list in
        // place; anything else left the old one.
        if (win::pathExists(copy)) return false;
    }
    // The encoded list ends with its digest, so its last bytes are the value to remember. The
    // caller's digest changes only once the new list is in place.
    std::memcpy(digest, bytes.data() + bytes.size() - kDirectoryDigestSize, kDirectoryDigestSize);
    return true;
}

// What a change does with the folders of the list; false refuses the change
// (the status is already set).
using Change = std::function<bool(std::vector<DirectoryRecord>&)>;

// Read, change and replace the list under the lock: 1 and the change's
// status, or 0 and 104.
int rewrite(std::uint8_t digest[kDirectoryDigestSize], const Change& change, tdKVXVALIDATE* status) {
    const std::optional<std::string> directory = productDirectory();
    if (!directory) return report(status, kListCannotWrite, 0);
    ListLock lock(*directory);
    if (!lock.held()) return report(status, kListCannotWrite, 0);
    const std::optional<std::vector<std::uint8_t>> bytes =
        readFile(osv::win::joinPath(*directory, kListName));
    if (!bytes) return report(status, kListCannotWrite, 0);
    DirectoryListContent content = decodeDirectoryList(*bytes);
    // Writing back a list that was cut short would make the loss of the folders after the cut
    // permanent, so it is left as it is.
    if (content.outcome == DirectoryListContent::Outcome::Cut) return report(status, kListCannotWrite, 0);
    if (!change(content.folders)) return 0;
    if (!writeList(*directory, content.folders, digest)) return report(status, kListCannotWrite, 0);
    // The status is not set on success; the calling method does that, since Remove has two codes
    // to choose from.
    return 1;
}

}  // namespace
}  // namespace osv::kvx

using namespace osv::kvx;

CKVXSecureDirectoryList::CKVXSecureDirectoryList() = default;

CKVXSecureDirectoryList::~CKVXSecureDirectoryList() {
    closeEnumeration();
}

// Setting the handle back to -1 makes a second call harmless, as when the destructor runs after
// the end record has already closed the list.
int CKVXSecureDirectoryList::closeEnumeration() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    return 0;
}

int CKVXSecureDirectoryList::GetFirst(char* longPath, char* shortPath, uint16_t* state,
                                      tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        // An open enumeration is not rewound: the call then goes on with the folder after the last
        // one returned.
        if (handle_ < 0) {
            const std::optional<std::string> directory = productDirectory();
            if (directory)
                handle_ = ::open(osv::win::joinPath(*directory, kListName).c_str(), O_RDONLY | O_CLOEXEC);
            if (handle_ < 0) {
                putOut(longPath, {});
                putOut(shortPath, {});
                return report(status, kListCannotRead, 0);
            }
        }
        return GetNext(longPath, shortPath, state, status);
    });
}

// Reads on from the handle's position. A list replaced during the walk is not noticed, because the
// handle stays on the file it opened. The outputs are emptied first, so they hold text only when a
// folder is returned.
int CKVXSecureDirectoryList::GetNext(char* longPath, char* shortPath, uint16_t* state,
                                     tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        putOut(longPath, {});
        putOut(shortPath, {});
        if (handle_ < 0) return report(status, kListNotOpenOrNotListed, 0);
        DirectoryRecordImage image;
        while (true) {
            if (!readExactly(handle_, image.data(), image.size())) return report(status, kListCannotRead, 0);
            const DirectoryRecord r = decodeDirectoryRecord(image);
            // Closing here lets changes through this object work again and makes the next GetFirst
            // start at the first record. A caller that stops earlier keeps the list open until it
            // reads on to the end or destroys the object.
            if (r.type == kDirectoryEnd) {
                closeEnumeration();
                return report(status, kListEnd, 0);
            }
            if (r.type != kDirectoryFolder) continue;
            putOut(longPath, r.longPath);
            putOut(shortPath, r.shortPath);
            if (state) *state = static_cast<uint16_t>(r.state);
            return report(status, kListOk, 1);
        }
    });
}

// A folder that is already listed counts as added: the same folders are written back, the agent is
// still told if asked, and the result is 1 with 0.
int CKVXSecureDirectoryList::Add(const char* path, uint16_t /*state*/, int notify, tdKVXVALIDATE* status) {
    const int done = korvidExport(0, [&] {
        if (handle_ >= 0) return report(status, kListEnumerationOpen, 0);
        if (!fits(path)) return report(status, kListCannotWrite, 0);
        const std::optional<std::string> directory = productDirectory();
        if (!directory) return report(status, kListNotCreated, 0);
        // Creation takes the lock itself and lets go of it before rewrite takes it again. Its own
        // status is dropped, so a No, a failed lock and a failed write all reach the caller as
        // 107.
        if (!osv::win::pathExists(osv::win::joinPath(*directory, kListName)) && !CreateSecureDirFile(nullptr))
            return report(status, kListNotCreated, 0);
        const std::string folder = path;
        const int ok = rewrite(
            digest_,
            [&](std::vector<DirectoryRecord>& folders) {
                // Compared under the lock, so two processes adding the same folder at once leave
                // one record.
                for (const DirectoryRecord& r : folders)
                    if (recordNames(r, folder)) return true;
                folders.push_back({kDirectoryFolder, kFolderInStep, folder, shortFormOf(folder)});
                return true;
            },
            status);
        if (!ok) return 0;
        // By now rewrite has released the lock and the new list is in place, so the agent can find
        // the folder in it.
        if (notify != 0) sendSecureDirCommandAfterLock();
        return report(status, kListOk, 1);
    });
    return done;
}

// A null path is taken as an empty one and matches nothing, which ends as 1 with 102. Even then
// the list is written again and the agent is told.
int CKVXSecureDirectoryList::Remove(const char* path, tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        if (handle_ >= 0) return report(status, kListEnumerationOpen, 0);
        const std::string folder = path ? path : "";
        bool removed = false;
        const int ok = rewrite(
            digest_,
            [&](std::vector<DirectoryRecord>& folders) {
                const std::size_t before = folders.size();
                std::erase_if(folders, [&](const DirectoryRecord& r) { return recordNames(r, folder); });
                removed = folders.size() != before;
                return true;
            },
            status);
        if (!ok) return 0;
        sendSecureDirCommandAfterLock();
        return report(status, removed ? kListOk : kListNotOpenOrNotListed, 1);
    });
}

// Changes the records only, not the folders on disk. The result is 1 with 0 even when no record
// lies at or under the old path.
int CKVXSecureDirectoryList::Rename(const char* oldPath, const char* newPath, tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        if (handle_ >= 0) return report(status, kListEnumerationOpen, 0);
        if (!fits(oldPath) || !fits(newPath)) return report(status, kListCannotWrite, 0);
        const std::string from = oldPath;
        const std::string to = newPath;
        const int ok = rewrite(
            digest_,
            [&](std::vector<DirectoryRecord>& folders) {
                for (DirectoryRecord& r : folders) {
                    // The rest is what follows the old folder, separator included: moving /work/a
                    // to /work/b, the record /work/a/x leaves /x and becomes /work/b/x. For the
                    // folder itself the rest is present but empty, so it moves too. The short form
                    // is looked up again, as the old one belongs to the old path.
                    if (const auto rest = restUnder(r.longPath, from)) {
                        r.longPath = to + *rest;
                        r.shortPath = shortFormOf(r.longPath);
                    } else if (const auto shortRest = restUnder(r.shortPath, from)) {
                        // The old folder was given in its short form, so the short path is moved
                        // first and the long one derived from it. If that lookup fails, both
                        // fields hold the same path.
                        r.shortPath = to + *shortRest;
                        r.longPath = longFormOf(r.shortPath);
                    }
                }
                return true;
            },
            status);
        if (!ok) return 0;
        sendSecureDirCommandAfterLock();
        return report(status, kListOk, 1);
    });
}

// Does the work of the three state methods below. A folder that is not listed is no error: the
// list is written back unchanged and the result is 1 with 0. Unlike Remove and Rename, this sends
// the agent no command.
int CKVXSecureDirectoryList::setState(const char* path, int16_t state, tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        if (handle_ >= 0) return report(status, kListEnumerationOpen, 0);
        const std::string folder = path ? path : "";
        const int ok = rewrite(
            digest_,
            [&](std::vector<DirectoryRecord>& folders) {
                for (DirectoryRecord& r : folders)
                    if (recordNames(r, folder)) r.state = state;
                return true;
            },
            status);
        return ok ? report(status, kListOk, 1) : 0;
    });
}

int CKVXSecureDirectoryList::EncryptTypeChanged(const char* path, tdKVXVALIDATE* status) {
    return setState(path, kFolderCipherChanged, status);
}

int CKVXSecureDirectoryList::LabelChanged(const char* path, tdKVXVALIDATE* status) {
    return setState(path, kFolderLabelChanged, status);
}

int CKVXSecureDirectoryList::DirInSync(const char* path, tdKVXVALIDATE* status) {
    return setState(path, kFolderInStep, status);
}

int CKVXSecureDirectoryList::IsValid(tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        if (handle_ >= 0) return report(status, kListEnumerationOpen, 0);
        const std::optional<std::string> directory = productDirectory();
        if (!directory) return report(status, kListCannotRead, 0);
        const std::optional<std::vector<std::uint8_t>> bytes =
            readFile(osv::win::joinPath(*directory, kListName));
        if (!bytes) return report(status, kListCannotRead, 0);
        const DirectoryListContent content = decodeDirectoryList(*bytes);
        // A list with its records or its digest cut short counts as unreadable (103); 106 is kept
        // for one that has a digest which does not match.
        switch (content.outcome) {
            case DirectoryListContent::Outcome::Cut:
            case DirectoryListContent::Outcome::DigestCut:
                return report(status, kListCannotRead, 0);
            case DirectoryListContent::Outcome::DigestMismatch:
                return report(status, kListDigestMismatch, 0);
            case DirectoryListContent::Outcome::Whole:
                break;
        }
        // A whole list holds a full digest at its end, so the subtraction cannot go below zero.
        // Earlier returns leave digest_ as it was.
        osv::kvx::toolkit::Md5::digest(bytes->data(), bytes->size() - kDirectoryDigestSize, digest_);
        return report(status, kListOk, 1);
    });
}

int CKVXSecureDirectoryList::IsSecure(const char* path, tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        if (handle_ >= 0) return report(status, kListEnumerationOpen, 0);
        const std::string folder = path ? path : "";
        const std::optional<std::string> directory = productDirectory();
        if (!directory) return report(status, kListCannotRead, 0);
        const std::optional<std::vector<std::uint8_t>> bytes =
            readFile(osv::win::joinPath(*directory, kListName));
        if (!bytes) return report(status, kListCannotRead, 0);
        const DirectoryListContent content = decodeDirectoryList(*bytes);
        // Records read before a cut still count, so a match answers 1 even in a cut list. Without
        // a match the code tells two zeros apart: 0 means not listed, 103 means that the folder
        // could lie beyond the cut.
        for (const DirectoryRecord& r : content.folders)
            if (recordNames(r, folder)) return report(status, kListOk, 1);
        return report(status,
                      content.outcome == DirectoryListContent::Outcome::Cut ? kListCannotRead : kListOk, 0);
    });
}

int CKVXSecureDirectoryList::CreateSecureDirFile(tdKVXVALIDATE* status) {
    return korvidExport(0, [&] {
        const osv::win::StringTable& strings = libraryStrings();
        // Asked before the lock is taken, so that other processes can go on changing the list
        // while the message box waits.
        if (osv::win::messageBox(strings.load(kAskCreate), strings.load(kCaptionAgent), osv::win::kMbYesNo) !=
            osv::win::kIdYes)
            return report(status, kListNotCreated, 0);
        const std::optional<std::string> directory = productDirectory();
        if (!directory) return report(status, kListCannotWrite, 0);
        ListLock lock(*directory);
        if (!lock.held()) return report(status, kListCannotWrite, 0);
        // Another process may have made it (and added to it) since we asked.
        if (osv::win::pathExists(osv::win::joinPath(*directory, kListName)))
            return report(status, kListOk, 1);
        // A list without folders is still a complete file with a digest, which rewrite can read
        // and extend.
        if (!writeList(*directory, {}, digest_)) return report(status, kListCannotWrite, 0);
        return report(status, kListOk, 1);
    });
}
