#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/export.h"
#include "platform/win/messages.h"

namespace osv::win {

using WindowProc = std::function<LResult(Hwnd, Msg, WParam, LParam)>;

// How long a send waits for its answer unless told otherwise: a receiver that
// hangs must not hang its senders for ever. A dead receiver fails at once.
inline constexpr std::chrono::milliseconds kDefaultSendTimeout{60000};

// A window that other threads and processes reach by its 32-bit handle: an
// endpoint (a Unix socket run/wnd-<handle>.sock and a description
// run/wnd-<handle>.info) plus the procedure that handles its messages on the
// thread that created it. The description is locked while the window lives,
// so the endpoint of a process that died is recognised and removed.
class OSV_WIN_API Window {
  public:
    // Creates the window on the calling thread and sends it kWmCreate; a
    // procedure that answers -1 refuses the creation (handle() is then 0).
    // Throws std::system_error when no endpoint can be made.
    Window(std::string className, std::string title, WindowProc proc);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Hwnd handle() const;
    const std::string& className() const;
    std::string title() const;
    void setTitle(const std::string& title);

    // Sends kWmDestroy to the procedure and removes the endpoint; messages not
    // yet delivered are dropped and waiting senders fail. Call it on the
    // window's own thread (the destructor does it where it runs).
    void destroy();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The first live window whose class name (and title, when one is given)
// matches, ignoring case; 0 when none. Stale endpoints met on the way are
// removed.
OSV_WIN_API Hwnd findWindow(std::string_view className, std::string_view title = {});

// Whether the handle names a live window.
OSV_WIN_API bool isWindow(Hwnd hwnd);

// Delivers the message and waits for the procedure's result. From the
// window's own thread the procedure is called directly. While waiting, the
// caller's own windows keep receiving sent messages, so two windows sending to
// each other do not deadlock. nullopt when the window does not exist, died
// or did not answer within the timeout. To kBroadcastWindow: sent to every
// window, result 0.
OSV_WIN_API std::optional<LResult> sendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                               std::chrono::milliseconds timeout = kDefaultSendTimeout);

// Queues the message for the window and returns; messages posted from one
// thread to one window arrive in order. False when the window does not exist
// (or its queue stayed full for seconds). To kBroadcastWindow: every window.
OSV_WIN_API bool postMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam);

// What a procedure returns for messages it does not handle itself: kWmClose
// destroys the window, everything else answers 0.
OSV_WIN_API LResult defWindowProc(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam);

}  // namespace osv::win
