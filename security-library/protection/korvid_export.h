#pragma once
// How the KORVID_ exports run: under the library's per-process lock, like
// every other export, since the agent's threads call them at the same time
// as the kernel's exports and the lists share the registry, the driver
// client and the product's files with them. They read nothing of the kernel
// object, so they answer the same with or without one. They have no status
// block: a failure is their own failure value.
#include "security-library/kernel/kernel_export.h"

namespace osv::kvx {

// `work` under the lock; `failed` when it throws.
template <class Result, class Work>
Result korvidExport(Result failed, Work&& work) noexcept {
    ExportLock lock;
    try {
        return work();
    } catch (...) {
        return failed;
    }
}

// `work` under the lock; its exceptions reach the caller (the cipher
// exports throw a cipher failure, as the library's cipher calls do).
template <class Work>
auto korvidExportThrowing(Work&& work) {
    ExportLock lock;
    return work();
}

}  // namespace osv::kvx
