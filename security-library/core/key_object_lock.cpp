/*
 * Hands out one mutex for the whole process, built on first use.
 */
#include "security-library/core/key_object_lock.h"

namespace osv::kvx {

std::mutex& sharedKeyObjectLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace osv::kvx
