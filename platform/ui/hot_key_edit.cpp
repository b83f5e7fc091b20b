#include "platform/ui/hot_key_edit.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStringList>

#include "platform/ui/beep_seam.h"
#include "platform/ui/control_id.h"
#include "platform/ui/hot_key_rules.h"

namespace osv::ui {

namespace {

std::uint8_t modifiersOf(Qt::KeyboardModifiers m) {
    std::uint8_t mods = 0;
    if (m & Qt::ShiftModifier) mods |= kHotKeyShift;
    if (m & Qt::ControlModifier) mods |= kHotKeyControl;
    if (m & Qt::AltModifier) mods |= kHotKeyAlt;
    return mods;
}

bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr;
}

// The virtual key of a press the control could take; 0 for every other key
// (the number pad's digits are keys 96-105, never letters or digits).
std::uint8_t virtualKeyOf(const QKeyEvent& e) {
    const int key = e.key();
    if (e.modifiers() & Qt::KeypadModifier) return 0;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint8_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<std::uint8_t>('0' + (key - Qt::Key_0));
    return 0;
}

// Keys the page keeps: Tab moves on, Enter and Escape are the sheet's.
bool passesOn(int key) {
    return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape;
}

}  // namespace

HotKeyEdit::HotKeyEdit(QWidget* parent, std::uint32_t id) : QLineEdit(parent) {
    if (id != 0) setControlId(this, id);
    setReadOnly(true);  // the text is the control's own, never typed
    setAttribute(Qt::WA_InputMethodEnabled, false);
    show(0);
}

void HotKeyEdit::setHotKey(std::uint16_t controlForm) {
    value_ = validHotKey(controlForm);
    show(value_);
}

QString HotKeyEdit::textOf(std::uint16_t controlForm) {
    if (controlForm == 0) return QStringLiteral("None");
    QStringList parts;
    const std::uint8_t mods = static_cast<std::uint8_t>(controlForm >> 8);
    if (mods & kHotKeyControl) parts << QStringLiteral("Ctrl");
    if (mods & kHotKeyShift) parts << QStringLiteral("Shift");
    if (mods & kHotKeyAlt) parts << QStringLiteral("Alt");
    const std::uint8_t key = static_cast<std::uint8_t>(controlForm & 0xff);
    if (key != 0) parts << QString(QChar(key));
    QString text = parts.join(QStringLiteral(" + "));
    if (key == 0) text += QStringLiteral(" + ");
    return text;
}

void HotKeyEdit::show(std::uint16_t controlForm) {
    setText(textOf(controlForm));
    setCursorPosition(static_cast<int>(text().size()));
}

bool HotKeyEdit::event(QEvent* e) {
    // Every key but those the page keeps is the control's, the page's
    // shortcuts and mnemonics included.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (!passesOn(k->key())) {
            e->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

void HotKeyEdit::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (passesOn(key)) {
        e->ignore();
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
    const std::uint8_t mods = modifiersOf(e->modifiers());
    if (isModifierKey(key)) {
        show(mods == 0 ? value_ : static_cast<std::uint16_t>(mods << 8));
        return;
    }
    if (key == Qt::Key_Backspace && mods == 0) {
        const bool changed = value_ != 0;
        value_ = 0;
        show(0);
        if (changed) emit hotKeyChanged();
        return;
    }
    const std::uint8_t vk = virtualKeyOf(*e);
    if (vk == 0 || !hotKeyKeyAccepted(vk)) {
        beep(0);
        show(value_);
        return;
    }
    const std::uint16_t next = validHotKey(static_cast<std::uint16_t>((mods << 8) | vk));
    const bool changed = next != value_;
    value_ = next;
    show(value_);
    if (changed) emit hotKeyChanged();
}

void HotKeyEdit::keyReleaseEvent(QKeyEvent* e) {
    e->accept();
    if (isModifierKey(e->key())) {
        // Modifiers let go without a key: the combination shown again.
        const std::uint8_t still = modifiersOf(e->modifiers());
        show(still == 0 ? value_ : static_cast<std::uint16_t>(still << 8));
    }
}

void HotKeyEdit::focusOutEvent(QFocusEvent* e) {
    show(value_);
    QLineEdit::focusOutEvent(e);
}

void HotKeyEdit::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();  // nothing to cut, copy or paste
}

}  // namespace osv::ui
