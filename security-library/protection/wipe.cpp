#include "security-library/protection/wipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/win/unique_fd.h"
#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_override.h"

namespace osv::kvx {

namespace {

std::vector<std::uint8_t> passesOf(std::uint16_t type) {
    if (type == kWipeThreePasses) return {0x0A, 0x05, 0x03};
    if (type == kWipeOnePass) return {0x0A};
    return {};
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the folder still names the file held open as `fd`.
bool stillNames(int folderFd, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(held, named);
}

}  // namespace

bool overwriteOpenFile(int fd, std::uint16_t type) {
    const std::vector<std::uint8_t> passes = passesOf(type);
    if (passes.empty()) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    std::vector<std::uint8_t> buffer(kWipeChunk);
    FileIo& io = fileIo();
    for (off_t offset = 0; offset < st.st_size; offset += static_cast<off_t>(kWipeChunk)) {
        const std::size_t length = static_cast<std::size_t>(std::min<off_t>(st.st_size - offset, kWipeChunk));
        for (std::uint8_t pass : passes) {
            std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length), pass);
            if (!writeAllAt(fd, buffer.data(), length, offset)) return false;
            while (io.sync(fd) != 0)
                if (errno != EINTR) return false;
        }
    }
    return true;
}

bool overwriteTemporary(int fd) {
    constexpr std::size_t kPiece = 1 << 20;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kPiece))),
        passesOf(kWipeOnePass)[0]);
    for (off_t offset = 0; offset < st.st_size; offset += static_cast<off_t>(kPiece)) {
        const std::size_t length = static_cast<std::size_t>(std::min<off_t>(st.st_size - offset, kPiece));
        if (!writeAllAt(fd, buffer.data(), length, offset)) return false;
    }
    while (fileIo().sync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

win::UniqueFd openRegularForWriting(int folderFd, const std::string& name, struct stat& st) {
    win::UniqueFd reader(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!reader || ::fstat(reader.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    if ((st.st_mode & S_IWUSR) == 0 && ::fchmod(reader.get(), (st.st_mode & 07777) | S_IWUSR) != 0) return {};
    win::UniqueFd writer(::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat again {};
    if (!writer || ::fstat(writer.get(), &again) != 0) return {};
    if (!sameFile(st, again)) {
        errno = EAGAIN;  // the name was given to another file meanwhile
        return {};
    }
    return writer;
}

bool wipeFile(const std::string& path, std::uint16_t type) {
    if (path.empty()) return false;
    FileOverrideGuard override(path);
    const std::string folder = folderOf(path);
    const std::string name = namePartOf(path);
    win::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return false;

    // Never through a link, and never anything but a regular file: a link's
    // target is not ours to wipe, and opening a pipe or a device could block
    // or reach hardware. A file that cannot be made writable stays.
    struct stat st {};
    win::UniqueFd file = openRegularForWriting(folderFd.get(), name, st);
    if (!file) return false;
    // Denying writes to others while the passes run; one who holds the file
    // that way keeps it.
    if (!lockOpenFile(file.get(), true)) return false;
    const bool overwritten = overwriteOpenFile(file.get(), type);

    // The name goes by way of a temporary one, so that the file's own name is
    // free at once. Each step checks that the name still reaches the file we
    // overwrote: a file put in its place meanwhile is not removed.
    if (std::optional<std::string> moved = renameToTemporary(folderFd.get(), name, kWipeTemporaryPrefix)) {
        if (stillNames(folderFd.get(), *moved, file.get())) {
            ::unlinkat(folderFd.get(), moved->c_str(), 0);
            return overwritten;
        }
        return false;
    }
    if (stillNames(folderFd.get(), name, file.get()) && ::unlinkat(folderFd.get(), name.c_str(), 0) == 0)
        return overwritten;
    return false;
}

}  // namespace osv::kvx

extern "C" KVX_API void KVX_WipeFile(const char* path, uint16_t type) {
    try {
        osv::kvx::wipeFile(path ? std::string(path) : std::string(), type);
    } catch (...) {
        // The export keeps no result and lets nothing escape into a C caller.
    }
}
