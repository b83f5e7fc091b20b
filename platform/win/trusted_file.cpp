#include "platform/win/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace osv::win {

namespace {

bool ownedAndPrivate(const struct stat& st) {
    const bool owner = st.st_uid == 0 || st.st_uid == geteuid();
    return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedFolder(const std::filesystem::path& folder) {
    struct stat dir {};
    if (folder.empty() || ::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return false;
    return ownedAndPrivate(dir);
}

}  // namespace

bool isTrustedLibraryFile(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !ownedAndPrivate(file)) return false;
    // A link leads elsewhere: the folder that holds the file itself counts
    // as well as the one that names it.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) return false;
    return trustedFolder(std::filesystem::path(path).parent_path()) && trustedFolder(real.parent_path());
}

}  // namespace osv::win
