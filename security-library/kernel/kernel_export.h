#pragma once
// How every exported function of the library reaches the kernel.
//
// The kernel serves one call at a time: the agent's threads call in at once
// (its window thread, the driver-request workers), and the kernel's users,
// random generator, databases and lists are not made for that. So each
// exported function does its work holding one recursive lock of the process
// (a function the library calls from inside another, as the audit helper
// does, takes it again).
//
// Nothing is posted or sent to the agent's window while the lock is held: the
// agent may be in this very process, its window thread waiting for the lock
// to answer the message. Work that notifies the agent queues the message with
// afterExportLock; it goes out when the thread lets go of the lock, before
// the exported function returns.
//
// Without a kernel (it could not be made when the library was loaded) every
// exported function refuses: code 5 in the status block, result 0.
#include <functional>
#include <utility>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel_instance.h"

namespace osv::kvx {

// Holds the library's lock for a scope. When the thread's outermost hold
// ends, the lock is released and then what afterExportLock queued runs, in
// order.
class ExportLock {
  public:
    ExportLock();
    ~ExportLock();
    ExportLock(const ExportLock&) = delete;
    ExportLock& operator=(const ExportLock&) = delete;
};

// Whether the calling thread holds the library's lock.
bool holdsExportLock();

// Runs `action` once the calling thread no longer holds the library's lock:
// now when it holds none. Exceptions of the action are dropped.
void afterExportLock(std::function<void()> action);

// The work of an exported function with a status block: under the lock, on
// the kernel in force, with the exceptions turned into the status block as
// guardExport does. Without a kernel: code 5, result 0.
template <class Work>
int kernelExport(tdKVXVALIDATE* status, Work&& work, unsigned flags = kGuardStandard) noexcept {
    ExportLock lock;
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) {
        setStatus(status, kMemory, 0);
        return 0;
    }
    return guardExport(
        status, [&] { return work(*kernel); }, flags);
}

// The work of an exported function without a status block: 0 without a
// kernel, `fallback` when the work throws.
template <class Result, class Work>
Result kernelCall(Result fallback, Work&& work) noexcept {
    ExportLock lock;
    CKVXKernel* kernel = KVXKernelPointer();
    if (!kernel) return Result{};
    try {
        return work(*kernel);
    } catch (...) {
        return fallback;
    }
}

}  // namespace osv::kvx
