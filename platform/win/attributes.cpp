/*
 * Maps Windows-style file attributes to POSIX files. For a file, read-only is the absence of every
 * write permission bit; for a directory it is a bit in an extended attribute, where the other
 * stored attributes live too. Reading merges both sources, and writing splits them again, changing
 * only what differs. System errors mostly become exceptions carrying the path, but a file system
 * without extended attributes just loses those bits.
 */
#include "platform/win/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/file_error.h"
#include "platform/win/files.h"

namespace osv::win {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool xattrUnsupported(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP;
}

// The bits kept in the extended attribute: a little-endian number of one to
// four bytes (we write four). A missing or unreadable attribute means none.
std::uint32_t readXattrBits(const std::string& path) {
    unsigned char buf[4] = {};
    ssize_t n = ::getxattr(path.c_str(), kAttributeXattrName, buf, sizeof buf);
    // A value longer than the buffer makes getxattr fail, so it too counts as no bits.
    if (n <= 0) return 0;
    std::uint32_t v = 0;
    // The highest byte goes in first: the two bytes 02 01 give 0x0102.
    for (ssize_t i = n - 1; i >= 0; --i) v = (v << 8) | buf[i];
    return v & kAttributeXattrBits;
}

void writeXattrBits(const std::string& path, std::uint32_t bits) {
    bits &= kAttributeXattrBits;
    // Equal bits cause no write, so a file that may not be changed passes when nothing has to
    // change.
    if (readXattrBits(path) == bits) return;
    int rc;
    if (bits == 0) {
        rc = ::removexattr(path.c_str(), kAttributeXattrName);
        // Another process may have removed the attribute since it was read; being gone is the
        // wanted result.
        if (rc != 0 && errno == ENODATA) rc = 0;
    } else {
        const unsigned char buf[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                      static_cast<unsigned char>(bits >> 16),
                                      static_cast<unsigned char>(bits >> 24)};
        rc = ::setxattr(path.c_str(), kAttributeXattrName, buf, sizeof buf, 0);
    }
    if (rc != 0 && !xattrUnsupported(errno)) throw pathError(path);
}

struct stat statOrThrow(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw pathError(path);
    return st;
}

mode_t readOnlyMode(mode_t mode, bool readOnly) {
    mode &= 07777;
    if (readOnly) return mode & ~kWriteBits;
    // Clearing read-only adds the owner's write bit only if no write bit is set: 0444 becomes
    // 0644, while 0464 stays.
    return (mode & kWriteBits) ? mode : (mode | S_IWUSR);
}

void changeMode(const std::string& path, mode_t from, mode_t to) {
    // The file type bits in from are masked off, so a raw st_mode can be passed.
    if ((from & 07777) != to && ::chmod(path.c_str(), to) != 0) throw pathError(path);
}

std::string parentOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool accessible(const std::string& path, int mode) {
    // Checked with the effective user and group, which are the ones that count when a file is
    // opened.
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace

std::uint32_t getFileAttributes(const std::string& path) {
    return attributesFromMode(path, statOrThrow(path).st_mode);
}

std::uint32_t attributesFromMode(const std::string& path, mode_t mode) {
    std::uint32_t bits = readXattrBits(path);
    if (S_ISDIR(mode)) {
        bits |= kAttributeDirectory;
    } else {
        // A read-only bit stored for a file is ignored; the mode alone decides.
        bits &= ~kAttributeReadOnly;
        if ((mode & kWriteBits) == 0) bits |= kAttributeReadOnly;
    }
    // Normal is reported only when no other bit is set.
    return bits ? bits : kAttributeNormal;
}

void setFileAttributes(const std::string& path, std::uint32_t attributes) {
    struct stat st = statOrThrow(path);
    if (S_ISDIR(st.st_mode)) {
        writeXattrBits(path, attributes);
        return;
    }
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = readOnlyMode(mode, (attributes & kAttributeReadOnly) != 0);
    // The read-only bit is kept out of the attribute, since for files the mode expresses it.
    const std::uint32_t bits = attributes & kAttributeXattrBits & ~kAttributeReadOnly;
    if (readXattrBits(path) == bits) {
        changeMode(path, mode, wanted);
        return;
    }
    // The kernel lets only a writer change a file's user attributes, so the
    // owner of a read-only file writes them through a moment of write
    // permission (as the owner may give himself anyway).
    if (!(mode & S_IWUSR)) changeMode(path, mode, mode | S_IWUSR);
    try {
        writeXattrBits(path, bits);
    } catch (...) {
        ::chmod(path.c_str(), mode);
        // The old mode has been put back, so a failed write does not leave the file writable.
        throw;
    }
    // The starting mode includes the write bit granted above: a 0444 file that stays read-only
    // goes to 0644 and back to 0444.
    changeMode(path, mode | S_IWUSR, wanted);
}

void setReadOnly(const std::string& path, bool readOnly) {
    struct stat st = statOrThrow(path);
    if (S_ISDIR(st.st_mode)) {
        std::uint32_t bits = readXattrBits(path);
        writeXattrBits(path, readOnly ? (bits | kAttributeReadOnly) : (bits & ~kAttributeReadOnly));
        return;
    }
    changeMode(path, st.st_mode, readOnlyMode(st.st_mode, readOnly));
}

bool isWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        // A missing file counts as writable if it could be created, which needs write and search
        // permission on its folder.
        return accessible(parentOf(path), W_OK | X_OK);
    }
    if (S_ISDIR(st.st_mode)) return accessible(path, W_OK);
    // The mode is tested as well because the superuser passes the access check even on a file
    // without write bits.
    return (st.st_mode & kWriteBits) != 0 && accessible(path, W_OK);
}

void checkWritable(const std::string& path) {
    // Every refusal is reported as access denied, also when isWritable() failed for another
    // reason, such as an unreachable path.
    if (!isWritable(path)) throw FileException(FileCause::AccessDenied, EACCES, path);
}

}  // namespace osv::win
