/*
 * Repeats a check every 2 ms against a deadline on the steady clock, which changes to the system
 * time do not move.
 */
#include "platform/driver/testing/eventually.h"

#include <thread>

namespace osv::driver::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Tested only after the condition failed, so even a limit of zero checks the condition
        // once.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace osv::driver::testing
