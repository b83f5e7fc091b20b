#include "audit-log-library/current_user.h"

#include <mutex>

#include "audit-log-library/text_util.h"

namespace osv::trelmark {

namespace {

constexpr std::size_t kCurrentUserRoom = 127;

std::mutex gLock;
std::string gUser;

}  // namespace

std::string currentUser() {
    std::lock_guard guard(gLock);
    return gUser;
}

void setCurrentUser(const std::string& user) {
    std::lock_guard guard(gLock);
    gUser = cutUtf8(user, kCurrentUserRoom);
}

}  // namespace osv::trelmark
