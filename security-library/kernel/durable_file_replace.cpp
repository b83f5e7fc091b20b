/*
 * Builds the new copy under a temporary name and renames it over the target only when every
 * earlier step succeeded. The first error is carried in one variable, so closing and removing the
 * copy happen in one place.
 */
#include "security-library/kernel/durable_file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/win/files.h"
#include "security-library/kernel/positioned_io.h"

namespace osv::kvx {
namespace {

void syncFolderOf(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent: its folder is the current directory.
    if (parent.empty()) parent = std::filesystem::current_path();
    const std::string folder = parent.string();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw win::pathError(folder);
    const int rc = ::fsync(fd);
    // Saved at once, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw win::pathError(folder, err);
}

}  // namespace

void replaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    // Same folder as the target, since rename cannot cross file systems.
    std::string temp = path + ".new-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw win::pathError(path);
    int err = 0;
    if (::fchmod(fd, mode) != 0) err = errno;
    if (err == 0) {
        try {
            writeAt(fd, bytes.data(), bytes.size(), 0, temp);
        } catch (const win::FileException& e) {
            // Zero would count as success below and let an incomplete copy be renamed.
            err = e.osError() != 0 ? e.osError() : EIO;
        }
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw win::pathError(temp, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw win::pathError(path, err);
    }
    syncFolderOf(path);
}

}  // namespace osv::kvx
