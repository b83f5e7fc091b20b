#pragma once
// A socket in the machine root listened on by another user: what a local
// user who could reach the root's folders would put in place of the
// service's socket. For tests of who clients talk to; needs root (only root
// can become another user), so such tests skip without it.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>

#include "platform/win/unique_fd.h"

namespace osv::driver::testing {

// The user such tests play: "nobody".
constexpr uid_t kStrangerUid = 65534;

// Whether this process may play another user.
inline bool canPlayAnotherUser() {
    return ::geteuid() == 0;
}

class StrangerListener {
  public:
    // Binds `path` here, then a child process becomes `uid`, listens and
    // takes connections: it counts every byte a caller sends and then closes
    // that connection. Throws std::runtime_error when it cannot be set up.
    explicit StrangerListener(const std::filesystem::path& path, uid_t uid = kStrangerUid);
    ~StrangerListener();
    StrangerListener(const StrangerListener&) = delete;
    StrangerListener& operator=(const StrangerListener&) = delete;

    // Bytes callers have sent so far.
    std::size_t bytesReceived();

  private:
    std::filesystem::path path_;
    pid_t child_ = -1;
    win::UniqueFd counts_;  // read end of the pipe the child reports on
    std::size_t received_ = 0;
};

}  // namespace osv::driver::testing
