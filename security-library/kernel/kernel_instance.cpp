#include "security-library/kernel/kernel_instance.h"

#include <atomic>

#include "security-library/kernel/kernel.h"

namespace {

std::atomic<CKVXKernel*> replacement{nullptr};

// The kernel holds the current user's unsealed keys: its memory is wiped
// when it goes.
CKVXKernel& ownKernel() {
    static const osv::kvx::SecureUniquePtr<CKVXKernel> kernel = osv::kvx::makeSecureUnique<CKVXKernel>();
    return *kernel;
}

}  // namespace

CKVXKernel& KVXKernel() {
    if (CKVXKernel* k = replacement.load()) return *k;
    return ownKernel();
}

namespace osv::kvx {

CKVXKernel* replaceKernel(CKVXKernel* kernel) {
    return replacement.exchange(kernel);
}

}  // namespace osv::kvx
