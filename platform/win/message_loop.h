#pragma once
#include <functional>

#include "platform/win/export.h"

namespace osv::win {

// Every thread that owns windows has a message queue. Messages for its windows
// (posted or sent, from this thread, other threads or other processes) reach
// the window procedures on this thread, inside one of these calls or while the
// thread waits for the answer to a message it sent itself.

// Runs the calling thread's message loop until postQuitMessage() has been
// called (or kWmQuit posted, its wparam the code) and no posted message is
// left before it; returns the quit code.
OSV_WIN_API int runMessageLoop();

// Asks the calling thread's loop to end with `code`. With a quit handler set
// (a foreign event loop), the handler is called instead.
OSV_WIN_API void postQuitMessage(int code);

// Delivers what is waiting now, without blocking: the messages sent to the
// thread's windows and the messages posted before the call. For a foreign
// event loop, called when messageQueueFd() becomes readable.
OSV_WIN_API void processPendingMessages();

// A descriptor that is readable whenever the calling thread's queue has
// something to deliver (for QSocketNotifier and the like).
OSV_WIN_API int messageQueueFd();

// Replaces the way postQuitMessage() ends the calling thread's loop (an event
// loop of a toolkit ends its own way). An empty function restores the default.
OSV_WIN_API void setQuitHandler(std::function<void(int)> handler);

}  // namespace osv::win
