#pragma once
// A modeless progress dialog over long work: a text, a bar from 0 to the
// number of steps, and Cancel, which sets the caller's flag and closes the
// dialog; the caller sees the flag at its next step and destroys the dialog.
#include <QString>
#include <cstdint>

#include "platform/ui/dialog.h"
#include "platform/ui/export.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace osv::ui {

class OSV_UI_API ProgressDialog : public Dialog {
    Q_OBJECT
  public:
    // `barId` names the bar; the Cancel button is control 2.
    ProgressDialog(std::uint32_t dialogId, QWidget* parent, const QString& caption, const QString& text,
                   long steps, bool* cancelFlag, std::uint32_t barId);

    // Advances the bar by one and lets the program's events through, so a
    // click on Cancel is seen. Nothing happens once cancelled.
    void step();
    // Moves the bar on to `value` steps at once (never back, never past the
    // end), then lets the events through as step() does.
    void stepTo(long value);
    long value() const { return value_; }
    long steps() const { return steps_; }
    bool cancelled() const { return cancelled_; }

    QProgressBar* bar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Cancel and Escape.
    void reject() override;

  private:
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    bool* cancelFlag_;
    long steps_;
    long value_ = 0;
    bool cancelled_ = false;
};

}  // namespace osv::ui
