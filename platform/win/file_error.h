#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/win/export.h"

namespace osv::win {

// File-error causes, numbered as the class library numbers them; the system
// reports them as status reasons, so the numbers are part of its interface.
enum class FileCause : std::int16_t {
    None = 0,
    Generic = 1,
    FileNotFound = 2,
    BadPath = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidFile = 6,
    RemoveCurrentDir = 7,
    DirectoryFull = 8,
    BadSeek = 9,
    HardIO = 10,
    SharingViolation = 11,
    LockViolation = 12,
    DiskFull = 13,
    EndOfFile = 14,
};

// The cause that an errno value stands for.
OSV_WIN_API FileCause causeFromErrno(int err);

// A failed file operation: its cause, the errno behind it and the path.
class OSV_WIN_API FileException : public std::runtime_error {
  public:
    FileException(FileCause cause, int osError, const std::string& path);
    // From errno as it is now.
    static FileException fromErrno(const std::string& path);
    FileCause cause() const { return cause_; }
    int osError() const { return osError_; }
    const std::string& path() const { return path_; }

  private:
    FileCause cause_;
    int osError_;
    std::string path_;
};

}  // namespace osv::win
