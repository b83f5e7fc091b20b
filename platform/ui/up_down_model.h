#pragma once
// A spin control bound to an edit, as plain state: a range, a position, the
// text of the edit beside it and the steps its arrows take. The widget
// (UpDownEdit) only forwards key presses, clicks and typing to it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/export.h"

namespace osv::ui {

// One entry of the acceleration table: after the arrow has been held for
// `seconds`, each repeat moves by `step`.
struct UpDownAccel {
    unsigned seconds;
    int step;
};

class OSV_UI_API UpDownModel {
  public:
    // Range 0..100, position 0, steps 1 (at once), 5 (after 2 s), 20 (after 5 s).
    UpDownModel();

    // The position is kept inside the new range. The bounds are 16-bit
    // values, as the answer word carries the position in 16 bits.
    void setRange(int lower, int upper);
    int lower() const { return lower_; }
    int upper() const { return upper_; }

    // Moves to `position` (kept inside the range) and shows it in the edit.
    void setPosition(int position);
    // The last position taken, without reading the edit.
    int position() const { return position_; }

    // The answer to "what is your position": the edit is read first; a text
    // that is a whole number inside the range becomes the position. The low
    // 16 bits hold the position, the high 16 bits are nonzero when the text
    // was not a number in range (the position then stays what it was).
    std::uint32_t answer();
    static int answerPosition(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xffff); }
    static bool answerFailed(std::uint32_t word) { return (word >> 16) != 0; }

    // The edit's text, as typed or as the model last set it.
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // Whether the edit shows the position.
    bool textShowsPosition() const;
    // Puts the position back into the edit.
    void resetText();

    void setAccel(std::vector<UpDownAccel> table);
    // The step the arrows take at once (the first entry of the table).
    void setFirstStep(int step);
    int stepAfter(unsigned heldSeconds) const;

    // Called before an arrow moves the position, with the position and the
    // signed step (the new position may lie outside the range: it is cut to
    // it afterwards). Answering false cancels the move.
    using AboutToMove = std::function<bool(int position, int delta)>;
    void setAboutToMove(AboutToMove hook) { aboutToMove_ = std::move(hook); }

    // An arrow press (Up key or the upper arrow: up = true), held for
    // `heldSeconds`. Reads the edit as answer() does, asks the hook, moves by
    // the step (stopping at the range ends) and shows the position. True when
    // the position changed.
    bool arrow(bool up, unsigned heldSeconds = 0);

    // Whether `text` is a whole number inside the range, and which.
    bool parse(std::string_view text, int* value) const;

  private:
    int clamp(int v) const;

    int lower_ = 0;
    int upper_ = 100;
    int position_ = 0;
    std::string text_ = "0";
    std::vector<UpDownAccel> accel_;
    AboutToMove aboutToMove_;
};

}  // namespace osv::ui
