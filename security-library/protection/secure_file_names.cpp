/*
 * Makes, recognises and locks the numbered names used for temporaries and rename backups. A name
 * is a prefix, four hex digits and ".BAK"; the creating and renaming functions start at a number
 * from the tick count and step on until the kernel accepts a name not yet in use. A created file
 * is handed out only once it is locked and its name still leads to it. Both functions work
 * relative to an open folder descriptor and leave the reason for a failure in errno.
 */
#include "security-library/protection/secure_file_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/clock.h"

namespace osv::kvx {

namespace {

// One try for each 16-bit value: the counter wraps from 0xFFFF to 0, so a search starting at
// 0xFFFE goes on with 0xFFFF, 0x0000, 0x0001 and meets no number twice.
constexpr std::size_t kNumbers = 0x10000;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::uint16_t firstNumber() {
    return static_cast<std::uint16_t>(win::tickCount() & 0xFFFF);
}

}  // namespace

std::string temporaryName(std::string_view prefix, std::uint16_t number) {
    char digits[8];
    // Padded to four digits, which keeps the length fixed for the shape test: 10 gives "000a",
    // 0xBEEF gives "beef".
    std::snprintf(digits, sizeof digits, "%04x", number);
    return std::string(prefix) + digits + ".BAK";
}

namespace {

bool hasNumberedShape(std::string_view name) {
    // Four characters of prefix, four digits and the four of ".BAK" make 12; the size check also
    // keeps the indexing and substr calls below in range.
    if (name.size() != 12) return false;
    for (std::size_t i = 4; i < 8; ++i)
        if (!isHexDigit(name[i])) return false;
    return equalsAsciiNoCase(name.substr(8), ".BAK");
}

}  // namespace

bool isTemporaryName(std::string_view name) {
    if (!hasNumberedShape(name)) return false;
    const std::string_view prefix = name.substr(0, 4);
    return equalsAsciiNoCase(prefix, kEncryptTemporaryPrefix) ||
           equalsAsciiNoCase(prefix, kDecryptTemporaryPrefix) ||
           equalsAsciiNoCase(prefix, kWipeTemporaryPrefix);
}

// Tested apart from isTemporaryName, which does not look at this prefix, so a caller can treat
// backups differently from temporaries.
bool isRenameBackupName(std::string_view name) {
    return hasNumberedShape(name) && equalsAsciiNoCase(name.substr(0, 4), kRenameBackupPrefix);
}

std::string folderOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // A slash at position 0 is the root itself; cutting there would leave an empty folder name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string namePartOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<CreatedTemporary> createTemporary(int folderFd, std::string_view prefix) {
    std::uint16_t number = firstNumber();
    for (std::size_t tries = 0; tries < kNumbers; ++tries, ++number) {
        std::string name = temporaryName(prefix, number);
        // O_EXCL makes the check and the creation one step, so an existing file or link of that
        // name is never opened, and EEXIST just moves on to the next number.
        win::UniqueFd fd(
            ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        // Between the creation and the lock, a recovery running in the folder
        // may take the new file for a leftover: then it holds the lock, or
        // has removed the name, and the next number is tried.
        if (!lockOpenFile(fd.get(), true)) {
            if (errno == EAGAIN || errno == EACCES) continue;
            // The unlink may change errno, so the lock's error is kept across it for the caller.
            const int err = errno;
            ::unlinkat(folderFd, name.c_str(), 0);
            errno = err;
            return std::nullopt;
        }
        // The lock is on the open file, not on its name. Comparing device and inode shows whether
        // the name still leads to the locked file; a removed or replaced name fails here.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) != 0 ||
            ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            continue;
        // Created with the umask's say; the temporary of a plaintext is
        // never readable by others, whatever the umask.
        if (::fchmod(fd.get(), 0600) != 0) {
            const int err = errno;
            ::unlinkat(folderFd, name.c_str(), 0);
            errno = err;
            return std::nullopt;
        }
        // The descriptor moves out with the name, and the lock lasts as long as it stays open.
        return CreatedTemporary{std::move(name), std::move(fd)};
    }
    errno = EEXIST;
    return std::nullopt;
}

std::optional<std::string> renameToTemporary(int folderFd, const std::string& name, std::string_view prefix) {
    std::uint16_t number = firstNumber();
    for (std::size_t tries = 0; tries < kNumbers; ++tries, ++number) {
        std::string target = temporaryName(prefix, number);
        // RENAME_NOREPLACE makes a taken target fail with EEXIST instead of being overwritten; any
        // other error ends the search, with the file still under its old name.
        if (::renameat2(folderFd, name.c_str(), folderFd, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

bool lockOpenFile(int fd, bool exclusive) {
    // Zeroed because open-file-description locks require l_pid to be 0. Such a lock belongs to
    // this open file, so closing another descriptor of the same file elsewhere in the process does
    // not drop it.
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of 0 reaches to the end of the file however far it grows, so bytes written later
    // are covered too.
    lock.l_len = 0;
    for (;;) {
        // Does not wait: a conflicting lock returns false at once with EAGAIN or EACCES, which
        // createTemporary takes as a sign to try another number.
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace osv::kvx
