/*
 * Lists a folder once, when the search is constructed, and then hands out one matching entry for
 * each successful call. The constructor splits the pattern at its last slash and reads the names
 * into the shared state; next() walks them with a cursor, testing the name pattern first, then
 * reading the file's data, then testing the attribute mask. The table of short names is built from
 * the same listing when an entry first needs it.
 */
#include "platform/win/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/win/attributes.h"
#include "platform/win/file_error.h"
#include "platform/win/find_pattern.h"
#include "platform/win/short_name.h"

namespace osv::win {

namespace {

FileTime fromStatx(const statx_timestamp& t) {
    return fileTimeFromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
}

}  // namespace

bool attributesMatchMask(std::uint32_t attributes, std::uint32_t mask) {
    constexpr std::uint32_t kSelective = kAttributeHidden | kAttributeSystem | kAttributeDirectory;
    // With mask 0x27 a folder's directory bit survives `& ~mask`, so the result is non-zero and
    // the folder is left out. A read-only file is reduced to 0 by kSelective and passes under any
    // mask.
    return (attributes & kSelective & ~mask) == 0;
}

struct FileSearch::State {
    std::string folder;
    std::string pattern;
    std::uint32_t mask = 0;
    std::vector<std::string> names;  // the whole folder, for the short names
    std::size_t index = 0;
    std::optional<FolderShortNames> shortNames;

    std::string pathOf(const std::string& name) const {
        if (folder.empty()) return name;
        // A folder of "/" already ends in the separator, so "/" and "etc" give "/etc" rather than
        // "//etc".
        return folder.back() == '/' ? folder + name : folder + "/" + name;
    }

    // The lambda captures `this`, which stays valid when a FileSearch is moved, because the state
    // sits on the heap and does not change its address.
    const FolderShortNames& aliases() {
        if (!shortNames) {
            shortNames.emplace(names, [this](const std::string& name) -> std::optional<FileTime> {
                struct statx sx {};
                // statx can succeed without supplying a birth time, so the returned mask is tested
                // as well.
                if (::statx(AT_FDCWD, pathOf(name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 ||
                    !(sx.stx_mask & STATX_BTIME))
                    return std::nullopt;
                return fromStatx(sx.stx_btime);
            });
        }
        return *shortNames;
    }
};

FileSearch::FileSearch(const std::string& pattern, std::uint32_t mask) : state_(std::make_unique<State>()) {
    std::string::size_type slash = pattern.rfind('/');
    if (slash == std::string::npos) {
        state_->pattern = pattern;
    } else {
        state_->folder = pattern.substr(0, slash == 0 ? 1 : slash);
        state_->pattern = pattern.substr(slash + 1);
    }
    if (state_->pattern.empty()) throw FileException(FileCause::BadPath, ENOENT, pattern);
    state_->mask = mask;

    DIR* dir = ::opendir(state_->folder.empty() ? "." : state_->folder.c_str());
    if (!dir) {
        int err = errno;
        throw FileException(err == ENOENT || err == ENOTDIR ? FileCause::BadPath : causeFromErrno(err), err,
                            pattern);
    }
    // readdir returns null both at the end and on failure; errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") state_->names.emplace_back(n);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    int err = errno;
    ::closedir(dir);
    if (err != 0) throw FileException(causeFromErrno(err), err, pattern);
}

FileSearch::~FileSearch() = default;
FileSearch::FileSearch(FileSearch&&) noexcept = default;
FileSearch& FileSearch::operator=(FileSearch&&) noexcept = default;

const std::string& FileSearch::folder() const {
    return state_->folder;
}

bool FileSearch::next(FindData& out) {
    State& s = *state_;
    while (s.index < s.names.size()) {
        // The cursor advances before the tests, so an entry skipped by `continue` is not looked at
        // again.
        const std::string& name = s.names[s.index++];
        if (!matchFileName(s.pattern, name)) continue;
        std::string path = s.pathOf(name);
        struct statx sx {};
        const unsigned want = STATX_BASIC_STATS | STATX_BTIME;
        // Links are followed first; a dangling link fails that call and is then reported by its
        // own data.
        if (::statx(AT_FDCWD, path.c_str(), 0, want, &sx) != 0 &&
            ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, want, &sx) != 0)
            continue;  // gone since the listing
        std::uint32_t attributes = attributesFromMode(path, sx.stx_mode);
        if (!attributesMatchMask(attributes, s.mask)) continue;
        out.attributes = attributes;
        out.lastAccessTime = fromStatx(sx.stx_atime);
        out.lastWriteTime = fromStatx(sx.stx_mtime);
        out.creationTime = (sx.stx_mask & STATX_BTIME) ? fromStatx(sx.stx_btime) : out.lastWriteTime;
        out.size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
        out.name = name;
        out.shortName.clear();
        if (!fitsShortName(name)) out.shortName = s.aliases().shortNameOf(name).value_or("");
        return true;
    }
    return false;
}

}  // namespace osv::win
