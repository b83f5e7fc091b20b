#pragma once
#include <string>
#include <string_view>

#include "platform/win/export.h"
#include "platform/win/messages.h"
#include "platform/win/unique_fd.h"

namespace osv::win {

// One running copy of a program per machine root: the first copy holds a lock
// on run/instance.<name>.lock for its life and records its window there; a
// later copy learns that it is not first, finds that window and asks it to
// come forward. A copy that dies gives up its claim with its lock.
class OSV_WIN_API SingleInstance {
  public:
    explicit SingleInstance(std::string_view name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Whether this copy holds the claim.
    bool isFirst() const { return first_; }

    // The first copy records the window that later copies bring forward.
    void setWindow(Hwnd hwnd);

    // The running first copy's recorded window when it is live, else 0.
    Hwnd runningWindow() const;

    // Posts bringForwardMessage() to the running copy's window; false when
    // there is none.
    bool bringRunningCopyForward() const;

    // Whether this process holds the claim of `name` in the current machine
    // root (a live SingleInstance of it that is first).
    static bool heldHere(std::string_view name);

  private:
    std::string path_;
    UniqueFd fd_;  // closing it drops the claim
    bool first_ = false;
};

// The registered message that asks a window to come to the foreground (the
// Qt binding answers it by raising and activating its widget).
OSV_WIN_API Msg bringForwardMessage();

}  // namespace osv::win
