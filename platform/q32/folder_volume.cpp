// A folder of the host as a volume: native files, created without following
// links, with the host's free space.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/q32/search_path.h"
#include "platform/q32/volume.h"
#include "platform/win/attributes.h"
#include "platform/win/short_name.h"
#include "platform/win/unique_fd.h"

namespace osv::q32 {
namespace {

// Sorts host errors into volume states. A missing folder or device becomes `NotReady`, which makes
// sense for the volume but not for a file already open, so the methods of `FolderFile` turn that
// one into `IoError`.
VolumeStatus statusFromErrno(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return VolumeStatus::DiskFull;
        case EROFS:
            return VolumeStatus::WriteProtected;
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return VolumeStatus::NotReady;
        case ENAMETOOLONG:
            return VolumeStatus::BadName;
        default:
            return VolumeStatus::IoError;
    }
}

// Accepts a single path component. A slash or a dot name would let `join` lead out of the folder,
// and an embedded zero would cut the path short at `c_str()`, so another file than the one named
// would be touched.
bool validName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Keeps its own position and passes it to `pread` and `pwrite`, so the descriptor's offset plays
// no part. Without a descriptor, transfers, `flush` and `setTimes` fail, while `seek` and
// `position` still answer.
class FolderFile : public VolumeFile {
  public:
    explicit FolderFile(win::UniqueFd fd) : fd_(std::move(fd)) {}

    VolumeStatus write(std::span<const std::uint8_t> data, std::size_t& written) override {
        written = 0;
        if (!fd_) return VolumeStatus::IoError;
        // The host may store less than asked: if 1000 of 4096 bytes go through, the next turn
        // writes the remaining 3096 at `pos_ + 1000`.
        while (written < data.size()) {
            ssize_t n = ::pwrite(fd_.get(), data.data() + written, data.size() - written,
                                 static_cast<off_t>(pos_ + written));
            if (n < 0) {
                if (errno == EINTR) continue;
                VolumeStatus st = statusFromErrno(errno);
                // Bytes stored before the error still count, so the position and `written` agree
                // on where a retry has to begin.
                pos_ += written;
                return st == VolumeStatus::NotReady ? VolumeStatus::IoError : st;
            }
            // Nothing stored and no error would repeat forever, so it ends the loop as a full
            // disk.
            if (n == 0) {
                pos_ += written;
                return VolumeStatus::DiskFull;
            }
            written += static_cast<std::size_t>(n);
        }
        pos_ += written;
        return VolumeStatus::Ok;
    }

    // One successful `pread` is the whole read, so `got` may be smaller than the buffer. At the
    // end of the file it is 0 with `Ok`, and callers must test `got` to notice the end.
    VolumeStatus read(std::span<std::uint8_t> out, std::size_t& got) override {
        got = 0;
        if (!fd_) return VolumeStatus::IoError;
        for (;;) {
            ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(pos_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return VolumeStatus::IoError;
            got = static_cast<std::size_t>(n);
            pos_ += got;
            return VolumeStatus::Ok;
        }
    }

    // The limit keeps the offset representable as a signed 64-bit value. An offset past the end is
    // accepted, and a later write there leaves a gap that the host reads as zeros.
    VolumeStatus seek(std::uint64_t offset) override {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return VolumeStatus::IoError;
        pos_ = offset;
        return VolumeStatus::Ok;
    }
    std::uint64_t position() const override { return pos_; }
    // Asks the host at each call, so growth by writes needs no bookkeeping. A result of 0 can also
    // mean a closed file or a failed query.
    std::uint64_t size() const override {
        struct stat st {};
        if (!fd_ || ::fstat(fd_.get(), &st) != 0) return 0;
        return static_cast<std::uint64_t>(st.st_size);
    }

    VolumeStatus flush() override {
        if (!fd_) return VolumeStatus::IoError;
        // `EINVAL` means the descriptor cannot be synchronised at all, which is no loss of data
        // and counts as success.
        if (::fsync(fd_.get()) != 0 && errno != EINVAL) {
            VolumeStatus st = statusFromErrno(errno);
            return st == VolumeStatus::NotReady ? VolumeStatus::IoError : st;
        }
        return VolumeStatus::Ok;
    }

    VolumeStatus setTimes(const win::FileTimes& times) override {
        if (!fd_) return VolumeStatus::IoError;
        // `futimens` takes the access time first and the write time second; the creation time in
        // `times` is not stored.
        timespec ts[2] = {win::timespecFromFileTime(times.lastAccess),
                          win::timespecFromFileTime(times.lastWrite)};
        if (::futimens(fd_.get(), ts) != 0) return VolumeStatus::IoError;
        return VolumeStatus::Ok;
    }

    // Synchronises before closing, so that delayed write errors still reach the caller. The first
    // error is the one reported, and the descriptor is closed in either case.
    VolumeStatus close() override {
        if (!fd_) return VolumeStatus::Ok;
        VolumeStatus st = VolumeStatus::Ok;
        if (writable() && ::fsync(fd_.get()) != 0 && errno != EINVAL) {
            st = statusFromErrno(errno);
            if (st == VolumeStatus::NotReady) st = VolumeStatus::IoError;
        }
        if (fd_.close() != 0 && st == VolumeStatus::Ok)
            st = errno == ENOSPC || errno == EDQUOT ? VolumeStatus::DiskFull : VolumeStatus::IoError;
        return st;
    }

  private:
    // Read from the descriptor itself, so no flag has to be passed in by `create` and `open`. The
    // mask is needed because `O_RDONLY` is zero on Linux and cannot be tested as a bit.
    bool writable() const {
        int fl = ::fcntl(fd_.get(), F_GETFL);
        return fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
    }

    win::UniqueFd fd_;
    std::uint64_t pos_ = 0;
};

class FolderVolume : public Volume {
  public:
    // Trailing slashes go, so "/data//" becomes "/data", but a lone "/" stays as the root.
    explicit FolderVolume(std::string folder) : folder_(std::move(folder)) {
        while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    }

    bool isFloppy() const override { return false; }
    std::string displayPath(std::string_view name) const override { return join(name); }
    std::optional<std::string> nativePath(std::string_view name) const override { return join(name); }

    VolumeStatus create(std::string_view name, std::unique_ptr<VolumeFile>& file) override {
        file.reset();
        if (!validName(name)) return VolumeStatus::BadName;
        if (!folderUsable()) return VolumeStatus::NotReady;
        // A file that exists under another case is the one replaced, as the
        // volume's names compare ignoring case.
        std::string actual = findName(name).value_or(std::string(name));
        std::string path = join(actual);
        struct stat st {};
        // `lstat` looks at the link itself: a link is removed and its target left as it was.
        // Folders, devices and files that are not writable are refused before the open below could
        // truncate them.
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                if (::unlink(path.c_str()) != 0) return statusFromErrno(errno);
            } else if (!S_ISREG(st.st_mode)) {
                return VolumeStatus::IoError;
            } else if (!win::isWritable(path)) {
                return VolumeStatus::IoError;
            }
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == ELOOP) {
            // A link appeared meanwhile: replace it, and create exclusively.
            if (::unlink(path.c_str()) != 0) return statusFromErrno(errno);
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        }
        if (fd < 0) {
            VolumeStatus s = statusFromErrno(errno);
            // `ENOENT` can concern the file or the folder. The folder is looked at again, and
            // `NotReady` is reported only if it is really gone.
            return s == VolumeStatus::NotReady && !folderUsable() ? s
                   : s == VolumeStatus::NotReady                  ? VolumeStatus::IoError
                                                                  : s;
        }
        file = std::make_unique<FolderFile>(win::UniqueFd(fd));
        return VolumeStatus::Ok;
    }

    VolumeStatus open(std::string_view name, bool writable, std::unique_ptr<VolumeFile>& file) override {
        file.reset();
        if (!validName(name)) return VolumeStatus::BadName;
        if (!folderUsable()) return VolumeStatus::NotReady;
        auto actual = findName(name);
        if (!actual) return VolumeStatus::NotFound;
        std::string path = join(*actual);
        if (writable && !win::isWritable(path)) return VolumeStatus::WriteProtected;
        // For writing, a link as the last component fails with `ELOOP` and ends as `IoError`; for
        // reading it is followed. Existing contents are kept, as nothing truncates here.
        int fd = ::open(path.c_str(), (writable ? O_RDWR | O_NOFOLLOW : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? VolumeStatus::NotFound : statusFromErrno(errno);
        file = std::make_unique<FolderFile>(win::UniqueFd(fd));
        return VolumeStatus::Ok;
    }

    VolumeStatus setAttributes(std::string_view name, std::uint32_t attributes) override {
        if (!validName(name)) return VolumeStatus::BadName;
        if (!folderUsable()) return VolumeStatus::NotReady;
        auto actual = findName(name);
        if (!actual) return VolumeStatus::NotFound;
        // The attribute helper reports by exception, while callers of a volume expect a status.
        try {
            win::setFileAttributes(join(*actual), attributes);
        } catch (const std::exception&) {
            return VolumeStatus::IoError;
        }
        return VolumeStatus::Ok;
    }

    VolumeStatus remove(std::string_view name) override {
        if (!validName(name)) return VolumeStatus::BadName;
        if (!folderUsable()) return VolumeStatus::NotReady;
        auto actual = findName(name);
        if (!actual) return VolumeStatus::NotFound;
        // Removes the name itself, so a link goes and its target stays. If the file vanished after
        // the lookup, the answer is `NotFound` and not the `NotReady` that `ENOENT` would
        // otherwise give.
        if (::unlink(join(*actual).c_str()) != 0)
            return errno == ENOENT ? VolumeStatus::NotFound : statusFromErrno(errno);
        return VolumeStatus::Ok;
    }

    VolumeStatus find(std::string_view name, VolumeEntry& entry) override {
        if (!validName(name)) return VolumeStatus::BadName;
        if (!folderUsable()) return VolumeStatus::NotReady;
        auto actual = findName(name);
        if (!actual) return VolumeStatus::NotFound;
        // A name that exists but is a folder, link or device counts as not found, the same filter
        // that `list` applies.
        return entryOf(*actual, entry) ? VolumeStatus::Ok : VolumeStatus::NotFound;
    }

    VolumeStatus list(std::vector<VolumeEntry>& entries) override {
        entries.clear();
        if (!folderUsable()) return VolumeStatus::NotReady;
        DIR* dir = ::opendir(folder_.c_str());
        if (!dir) return statusFromErrno(errno);
        // Names are gathered first and the folder handle closed before the entries are examined,
        // so an exception from that work cannot leave the handle open.
        std::vector<std::string> names;
        while (dirent* d = ::readdir(dir)) {
            std::string n = d->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(dir);
        for (const auto& n : names) {
            VolumeEntry e;
            // Leaves out what is not a regular file and what disappeared since the names were
            // read.
            if (entryOf(n, e)) entries.push_back(std::move(e));
        }
        return VolumeStatus::Ok;
    }

    VolumeStatus freeBytes(std::uint64_t& bytes) override {
        struct statvfs vfs {};
        if (::statvfs(folder_.c_str(), &vfs) != 0) return statusFromErrno(errno);
        // `f_bavail` leaves out blocks reserved for root, and `f_frsize` is its unit. Widening
        // before the product keeps large disks from overflowing where the fields are 32 bits wide.
        bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        return VolumeStatus::Ok;
    }

    // A folder has no label of its own, so an empty text with `Ok` is the normal answer.
    VolumeStatus label(std::string& label) override {
        label.clear();
        return folderUsable() ? VolumeStatus::Ok : VolumeStatus::NotReady;
    }

  private:
    // Adds the separator unless the folder already ends in one: "/data" and "a" give "/data/a",
    // while "/" gives "/a".
    std::string join(std::string_view name) const {
        std::string p = folder_;
        if (p.empty() || p.back() != '/') p.push_back('/');
        p.append(name);
        return p;
    }
    // `stat` follows links here, so the volume's folder may itself be reached through one.
    bool folderUsable() const {
        struct stat st {};
        return ::stat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    std::optional<std::string> findName(std::string_view name) const {
        return findInFolderNoCase(folder_, name);
    }
    // Gives false, with `e` unchanged, for anything but a regular file.
    bool entryOf(const std::string& name, VolumeEntry& e) const {
        std::string path = join(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        e.name = name;
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.times = win::fileTimesOf(st);
        // A failure to get attributes or the short name does not drop the file from a listing; its
        // own name then stands in as the short one.
        try {
            e.attributes = win::attributesFromMode(path, st.st_mode);
            e.shortName = win::FolderShortNames(folder_).shortNameOf(name).value_or(name);
        } catch (const std::exception&) {
            e.shortName = name;
        }
        return true;
    }

    std::string folder_;
};

}  // namespace

std::unique_ptr<Volume> openFolderVolume(std::string folder) {
    return std::make_unique<FolderVolume>(std::move(folder));
}

}  // namespace osv::q32
