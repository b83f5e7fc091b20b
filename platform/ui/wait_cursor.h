#pragma once
// The hourglass for the life of an object, over whatever the program shows.
// Nested wait cursors stack; each restores what it covered.

#include "platform/ui/export.h"

namespace osv::ui {

class OSV_UI_API WaitCursor {
  public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    // Gives the cursor back early (a message box in the middle of the work);
    // restore() shows the hourglass again.
    void release();
    void restore();

  private:
    bool shown_ = false;
};

}  // namespace osv::ui
