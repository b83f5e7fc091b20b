/*
 * Keeps one user name per process behind a mutex.
 */
#include "audit-log-library/current_user.h"

#include <mutex>

#include "platform/win/text.h"

namespace osv::trelmark {

namespace {

constexpr std::size_t kCurrentUserRoom = 127;

std::mutex gLock;
std::string gUser;

}  // namespace

std::string currentUser() {
    std::lock_guard guard(gLock);
    // The copy is made under the lock, so a later set cannot change a caller's string.
    return gUser;
}

void setCurrentUser(const std::string& user) {
    std::lock_guard guard(gLock);
    gUser = user.substr(0, win::utf8PrefixLength(user, kCurrentUserRoom));
}

}  // namespace osv::trelmark
