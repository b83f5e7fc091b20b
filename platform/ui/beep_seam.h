#pragma once
// The beeps of the system (a refused key, an out-of-range entry) go through
// one seam: programs with a display install the toolkit's beep, tests record
// them, and without either a beep does nothing.
#include <cstdint>
#include <functional>

#include "platform/ui/export.h"

namespace osv::ui {

// The kind of beep, as the message-box icon bits name them; 0 is the plain one.
using BeepHandler = std::function<void(std::uint32_t kind)>;

OSV_UI_API void beep(std::uint32_t kind = 0);
// Installs the handler of every later beep; returns the one it replaces.
OSV_UI_API BeepHandler setBeepHandler(BeepHandler handler);

}  // namespace osv::ui
