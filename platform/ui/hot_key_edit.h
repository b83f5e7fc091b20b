#pragma once
// The hot-key control: shows a combination ("Ctrl + Shift + Y") and takes a
// new one as the user presses it, under the rules of hot_key_rules.h. Shift,
// Control and Alt alone only show what is held; a letter or digit completes
// the combination; any other key is refused with the default beep and
// changes nothing. Backspace clears it; Tab and Backtab leave the control,
// Enter and Escape reach the page.
#include <QLineEdit>
#include <cstdint>

#include "platform/ui/export.h"

namespace osv::ui {

class OSV_UI_API HotKeyEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit HotKeyEdit(QWidget* parent = nullptr, std::uint32_t id = 0);

    // The combination in the control's form (0 when cleared).
    std::uint16_t hotKey() const { return value_; }
    // Shows the combination, made valid first (validHotKey).
    void setHotKey(std::uint16_t controlForm);

    // The text shown for a combination in the control's form.
    static QString textOf(std::uint16_t controlForm);

  signals:
    // The user changed the combination.
    void hotKeyChanged();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void show(std::uint16_t controlForm);
    std::uint16_t value_ = 0;
};

}  // namespace osv::ui
