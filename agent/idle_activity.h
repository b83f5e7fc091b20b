#pragma once
// The mouse-activity calls the minute timer asks: whether the user has used
// the mouse or keyboard since the last reset. The display server knows how
// long its user has been idle; there was activity since a reset when that
// idle time is shorter than the time since the reset. Without a display
// there is no answer here (never any activity), and the driver's own count
// is all the timer has.
#include <chrono>
#include <functional>
#include <optional>

namespace osv::korvid {

// How long the display's user has been idle; nullopt when nothing can tell.
using IdleTimeSource = std::function<std::optional<std::chrono::milliseconds>()>;

// The X screen-saver extension's idle time of the display in DISPLAY, opened
// on the first reading; nullopt without a display or the extension.
IdleTimeSource xIdleTimeSource();

// Replaces the source the calls below read (tests feed their own); an empty
// one restores the X source. Returns the one replaced.
IdleTimeSource setIdleTimeSource(IdleTimeSource source);

// Starts counting from now (again, when already started).
void StartSLMouseHook();
// Non-zero when there was activity since the start or the last reset; 0 when
// not started or nothing can tell.
int GetSLMouseActivity();
// Counts from now on.
void ResetSLMouseActivity();
// Stops counting.
void StopSLMouseHook();

}  // namespace osv::korvid
