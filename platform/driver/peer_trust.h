#pragma once
// Who the driver's sockets trust. The sockets live in the machine root's
// run/ folder, so whoever controls that folder (or the root above it) can
// put a socket of their own in place of the service's. Both ends check:
//
// - The service serves only a root and run/ folder that belong to its own
//   user or to root (the superuser can replace anything anyway) and that no
//   group or other user may enter; and it answers only callers of its own
//   user or root.
// - A client works only in a root that belongs to itself or to root, and
//   talks only to a listener run by the root's owner or by root. It checks
//   before it sends anything, so a stranger's socket learns nothing (not
//   even the boot-lock name and password `osvskd ctl bootlock` carries).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/machine_root.h"
#include "platform/win/unique_fd.h"

namespace osv::driver {

// Whether a process of user `uid` may call this process's service.
bool mayCall(uid_t uid);

// Why the service must not serve this root: its folder or its run/ folder is
// someone else's, is not a real folder, or lets group or others in. Nothing
// when it may.
std::optional<std::string> rootRefusal(const win::MachineRoot& root);

// Connects to a socket of the current machine root's service and checks who
// listens. An invalid descriptor when nobody listens or the listener cannot
// be trusted; then `refusal`, when given, says why, or stays empty when
// nobody listens at all.
win::UniqueFd connectToService(const std::filesystem::path& socket, std::string* refusal = nullptr);

}  // namespace osv::driver
