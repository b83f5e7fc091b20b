/*
 * Replaces a file's content as a whole: the bytes go to a copy in the target's folder, which is
 * then renamed over the target. Until the rename the old file stands untouched. A failure up to
 * then removes the copy and returns false.
 */
#include "audit-viewer/whole_file_write.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace osv::tesslor {

namespace {

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

mode_t newFileMode() {
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool replaceWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path target(path);
    if (!target.has_filename()) return false;
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();

    std::string copy =
        (target.parent_path() / ("." + target.filename().string() + ".writing.XXXXXX")).string();
    // Fills in the six X's inside the string, so the later rename and unlink use the real name.
    const int fd = ::mkostemp(copy.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file for its owner alone, so the wanted mode is set by hand.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(copy.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(copy.c_str());
        return false;
    }
    // A failed folder sync does not change the answer, as the rename is already done.
    syncFolder(target.parent_path());
    return true;
}

}  // namespace osv::tesslor
