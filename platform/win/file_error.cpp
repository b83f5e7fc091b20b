/*
 * Turns errno values into the class library's file causes and carries both, with the path, in an
 * exception. Several errno values share one cause, so osError() keeps the finer detail.
 */
#include "platform/win/file_error.h"

#include <cerrno>
#include <cstring>

namespace osv::win {

FileCause causeFromErrno(int err) {
    switch (err) {
        case 0:
            return FileCause::None;
        // ENOENT alone cannot tell a missing file from a missing folder; pathError looks at the
        // folder and reports BadPath for the latter.
        case ENOENT:
            return FileCause::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return FileCause::BadPath;
        case EMFILE:
        case ENFILE:
            return FileCause::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case EISDIR:
        case ENOTEMPTY:
            return FileCause::AccessDenied;
        case EBADF:
            return FileCause::InvalidFile;
        case EBUSY:
        case ETXTBSY:
            return FileCause::SharingViolation;
        // On Linux this equals EAGAIN, so that value is a lock violation too.
        case EWOULDBLOCK:
            return FileCause::LockViolation;
        case ESPIPE:
        case EOVERFLOW:
            return FileCause::BadSeek;
        case EIO:
            return FileCause::HardIO;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FileCause::DiskFull;
        default:
            return FileCause::Generic;
    }
}

FileException::FileException(FileCause cause, int osError, const std::string& path)
    : std::runtime_error(path + ": " + (osError ? std::strerror(osError) : "file error")),
      cause_(cause),
      osError_(osError),
      path_(path) {}

FileException FileException::fromErrno(const std::string& path) {
    // Saved first, since building the exception's strings may change errno.
    int err = errno;
    return FileException(causeFromErrno(err), err, path);
}

}  // namespace osv::win
