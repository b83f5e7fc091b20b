#pragma once
// The X server's own screen saver.

namespace osv::monitor {

// Sets the X server's screen-saver timeout to 0 (off), keeping its other
// settings; false when no X display could be opened.
bool turnOffXScreenSaver();

}  // namespace osv::monitor
