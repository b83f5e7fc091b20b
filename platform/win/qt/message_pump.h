#pragma once
#include "platform/win/export.h"

namespace osv::win::qt {

// Lets the calling thread's Qt event loop deliver the messages of its windows
// (posted and sent, from any thread or process): the thread's message queue is
// watched with a socket notifier, and postQuitMessage() ends the Qt loop with
// its code. Messages arrive in nested loops too (modal dialogs, QEventLoop),
// as they do on Windows. Idempotent; call it on a thread with a Qt event
// dispatcher (after QApplication exists, for the main thread).
OSV_WIN_API void attachMessagePump();

}  // namespace osv::win::qt
