/*
 * Holds one single-instance object for the whole process, with a mutex around each use. Allocating
 * replaces it and tells whether it is the first. The window calls need it: without one, reading
 * gives 0 and setting does nothing.
 */
#include "platform/q32/q32stat_instance.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/win/single_instance.h"

namespace osv::q32 {

namespace {

std::mutex gLock;
std::unique_ptr<win::SingleInstance> gInstance;

}  // namespace

int QuenStatAllocInstance(std::string_view name) {
    std::lock_guard guard(gLock);
    try {
        gInstance = std::make_unique<win::SingleInstance>(name);
    } catch (const std::runtime_error&) {
        // The assignment was never reached, so an earlier call's instance is dropped here.
        gInstance.reset();
        return 0;
    }
    return gInstance->isFirst() ? 1 : 0;
}

std::uint32_t QuenStatGetInstanceHwnd() {
    std::lock_guard guard(gLock);
    return gInstance ? gInstance->runningWindow() : 0;
}

void QuenStatSetInstanceHwnd(std::uint32_t hwnd) {
    std::lock_guard guard(gLock);
    if (gInstance) gInstance->setWindow(hwnd);
}

void QuenStatFreeInstance() {
    std::lock_guard guard(gLock);
    gInstance.reset();
}

int VxDServicesInit() {
    return 1;
}

}  // namespace osv::q32
