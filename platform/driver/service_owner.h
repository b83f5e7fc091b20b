#pragma once
// Whom osvskd serves. Normally its own user. Run as root (so that it may hold
// programs' opens through the kernel's file watcher) over a machine root that
// belongs to another user, it serves that user: it accepts that user's
// callers as its own, hands the sockets and the lock file it makes to that
// user (mode 0600), and creates nothing else in the root, which must already
// have its folders (made by any of the user's programs), all the user's and
// closed to everyone else.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/unique_fd.h"

namespace osv::driver {

// Decides whom the service serves, before anything of the root is made;
// why the root is refused, or nothing.
std::optional<std::string> settleServiceOwner();

// Whether a process of `uid` may call the service.
bool serviceMayCall(uid_t uid);

// The user the service serves: the machine root's owner, or its own user.
uid_t servedUser();

// A folder of `user`'s, opened (O_PATH) with the served user's rights, so
// that a link leads only where that user could go; it must be a folder
// `user` owns. The descriptor, or why not (nothing and `whyNot` set).
win::UniqueFd openUsersFolder(const std::string& path, uid_t user, std::string& whyNot);
// Why `path` is no folder of `user`'s as above, or nothing.
std::optional<std::string> usersFolderRefusal(const std::string& path, uid_t user);

// Gives a file the service made to the user it serves (nothing to do when
// that is its own user).
void handToServedUser(const std::filesystem::path& path);
void handToServedUser(int fd);

// While alive, the calling thread reaches files with the served user's
// rights, and whatever it makes is that user's. The user may swap any folder
// of their root for a link between the check and the use; root must not
// follow it anywhere the user could not go. Nothing when the service serves
// its own user.
class AsServedUser {
  public:
    AsServedUser();
    ~AsServedUser();
    AsServedUser(const AsServedUser&) = delete;
    AsServedUser& operator=(const AsServedUser&) = delete;

  private:
    int uid_ = -1;  // the thread's own, to go back to
    int gid_ = -1;
};

}  // namespace osv::driver
