#include "security-library/kernel/kernel_instance.h"

#include <atomic>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"

namespace {

std::atomic<CKVXKernel*> replacement{nullptr};
std::atomic<bool> hidden{false};

osv::kvx::SecureUniquePtr<CKVXKernel> makeOwnKernel() noexcept {
    try {
        return osv::kvx::makeSecureUnique<CKVXKernel>();
    } catch (...) {
        // Without memory for the kernel the library stays loaded; every
        // exported function then refuses with code 5.
        return nullptr;
    }
}

// The library's own kernel, deleted when the library is unloaded (or the
// program ends) with the library's other static objects.
CKVXKernel* ownKernel() {
    static const osv::kvx::SecureUniquePtr<CKVXKernel> kernel = makeOwnKernel();
    return kernel.get();
}

// Made while the library is loaded, so that it exists before any exported
// function runs and its load time is the library's.
[[maybe_unused]] CKVXKernel* const madeAtLoad = ownKernel();

}  // namespace

CKVXKernel* KVXKernelPointer() {
    if (hidden.load()) return nullptr;
    if (CKVXKernel* k = replacement.load()) return k;
    return ownKernel();
}

CKVXKernel& KVXKernel() {
    CKVXKernel* k = KVXKernelPointer();
    if (!k) osv::kvx::raise(osv::kvx::kMemory);
    return *k;
}

namespace osv::kvx {

CKVXKernel* replaceKernel(CKVXKernel* kernel) {
    return replacement.exchange(kernel);
}

void hideKernel(bool hide) {
    hidden.store(hide);
}

}  // namespace osv::kvx
