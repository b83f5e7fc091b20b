#pragma once
// Keeps a routine from running inside itself: a long loop that lets the
// program's events through may meet an event that starts the same loop again.

namespace osv::ui {

class ReentrancyGuard {
  public:
    // Holds the guard while it lives, unless it was already held.
    class Entry {
      public:
        explicit Entry(ReentrancyGuard& guard) : guard_(guard), entered_(!guard.busy_) {
            if (entered_) guard_.busy_ = true;
        }
        ~Entry() {
            if (entered_) guard_.busy_ = false;
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // False for a call made while the guard was held.
        bool entered() const { return entered_; }

      private:
        ReentrancyGuard& guard_;
        bool entered_;
    };

    bool busy() const { return busy_; }

  private:
    bool busy_ = false;
};

}  // namespace osv::ui
