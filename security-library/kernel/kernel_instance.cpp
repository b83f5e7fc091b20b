#include "security-library/kernel/kernel_instance.h"

#include <atomic>
#include <memory>

#include "security-library/kernel/kernel.h"

namespace {

std::atomic<CKVXKernel*> replacement{nullptr};

CKVXKernel& ownKernel() {
    static const std::unique_ptr<CKVXKernel> kernel = std::make_unique<CKVXKernel>();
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
