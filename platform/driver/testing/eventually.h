#pragma once
// Waiting in tests for what another thread or process brings about.
#include <chrono>
#include <functional>

namespace osv::driver::testing {

// Polls `condition` until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace osv::driver::testing
