/*
 * Blocks the ways out of the edit one by one: copy and cut keys, the menu entries and dragging.
 * The owner reads the text through password() instead.
 */
#include "platform/ui/password_edit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace osv::ui {

PasswordEdit::PasswordEdit(QWidget* parent, std::uint32_t id) : LimitedEdit(parent, id) {
    setEchoMode(QLineEdit::Password);
    setDragEnabled(false);
    setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
}

win::SecureString PasswordEdit::password() const {
    QByteArray bytes = text().toUtf8();
    win::SecureString out(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The intermediate UTF-8 buffer is overwritten before it is released, once the result has been
    // built.
    kvx::secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return out;
}

void PasswordEdit::clearPassword() {
    setProgramText(QString());
}

void PasswordEdit::keyPressEvent(QKeyEvent* e) {
    // Masked text never leaves the edit, whatever the echo mode is set to later.
    if (e->matches(QKeySequence::Copy) || e->matches(QKeySequence::Cut)) {
        // Accepting the event keeps it from going on to the parent widget.
        e->accept();
        return;
    }
    LimitedEdit::keyPressEvent(e);
}

void PasswordEdit::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* a : menu->actions()) {
        QString name = a->objectName();
        // Qt's object names identify the actions, so this works whatever language the menu is in.
        if (name == QLatin1String("edit-copy") || name == QLatin1String("edit-cut")) a->setEnabled(false);
    }
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
    e->accept();
}

}  // namespace osv::ui
