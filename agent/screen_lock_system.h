#pragma once
// The screen lock's parts as the program has them: the driver, the lock
// library, the security library, the blank window and the agent's boxes.
#include <cstdint>

#include "agent/blank_window.h"
#include "agent/screen_lock.h"

namespace osv::korvid {

// For the agent's window `window`; `blank` outlives the calls.
ScreenLockCalls systemScreenLockCalls(std::uint32_t window, BlankWindow& blank);

}  // namespace osv::korvid
