#pragma once
// An I/O seam for tests: records every write and sync the operations make,
// and fails the Nth of them (writes and syncs counted together) with a chosen
// error, as a full disk would.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security-library/protection/secure_file_io.h"

namespace osv::kvx::testing {

class RecordingFileIo : public FileIo {
  public:
    struct Call {
        char kind = 0;  // 'w' write, 's' sync
        std::size_t size = 0;
        off_t offset = 0;
        std::uint8_t first = 0;  // the first byte written
        bool operator==(const Call&) const = default;
    };

    // 0: nothing fails.
    void failCall(std::size_t n, int error = ENOSPC) {
        failAt_ = n;
        error_ = error;
    }
    std::size_t count() const { return count_; }
    const std::vector<Call>& calls() const { return calls_; }

    ssize_t writeAt(int fd, const void* buffer, std::size_t size, off_t offset) override {
        if (failing()) return -1;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        calls_.push_back({'w', size, offset, size ? bytes[0] : std::uint8_t{0}});
        return FileIo::writeAt(fd, buffer, size, offset);
    }
    int sync(int fd) override {
        if (failing()) return -1;
        calls_.push_back({'s', 0, 0, 0});
        return FileIo::sync(fd);
    }

  private:
    bool failing() {
        if (++count_ != failAt_) return false;
        errno = error_;
        return true;
    }

    std::size_t failAt_ = 0;
    int error_ = ENOSPC;
    std::size_t count_ = 0;
    std::vector<Call> calls_;
};

}  // namespace osv::kvx::testing
