/*
 * Gives dialogs their result codes, focus handling and three ways to ask for help: the What's This
 * mode, F1 and a right-click menu. Each picks a widget and hands it to helpForWidget. The first
 * two pass the event on to QDialog when that returns false, while the menu checks for a help scope
 * before it opens.
 */
#include "platform/ui/dialog.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include "platform/win/message_box.h"

namespace osv::ui {

bool focusAndSelectWidget(QWidget* w) {
    if (!w) return false;
    // A composite control hands its focus to an inner widget, and the text to select is in that
    // one.
    if (w->focusProxy()) w = w->focusProxy();
    w->setFocus(Qt::OtherFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->selectAll();
    if (auto* e = qobject_cast<QTextEdit*>(w)) e->selectAll();
    if (auto* e = qobject_cast<QAbstractSpinBox*>(w)) e->selectAll();
    return true;
}

Dialog::Dialog(std::uint32_t dialogId, QWidget* parent)
    : QDialog(parent), HelpScope(dialogId), dialogId_(dialogId) {
    if (dialogId) setControlId(this, dialogId);
}

bool Dialog::focusAndSelect(std::uint32_t id) {
    return focusAndSelectWidget(item(id));
}

void Dialog::setCaptionHelpButton(bool on) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, on);
}

int Dialog::runModal() {
    setModal(true);
    return exec();
}

void Dialog::showModeless() {
    // Clears the modal flag that an earlier runModal leaves set.
    setModal(false);
    show();
    raise();
    activateWindow();
}

void Dialog::accept() {
    done(win::kIdOk);
}

void Dialog::reject() {
    // QDialog's own reject would end with 0, but callers expect kIdCancel. Escape arrives here
    // too.
    done(win::kIdCancel);
}

bool Dialog::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::QueryWhatsThis:
            // Every control has help here, so "What's This?" offers itself everywhere.
            if (hasHelp() || helpScopeOf(this)) {
                e->accept();
                return true;
            }
            break;
        case QEvent::WhatsThis: {
            auto* he = static_cast<QHelpEvent*>(e);
            // Over bare background childAt gives null, and the dialog itself is asked instead.
            QWidget* target = childAt(he->pos());
            if (helpForWidget(target ? target : this)) {
                e->accept();
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QDialog::event(e);
}

void Dialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        // The focus can be nowhere or in another window; F1 then explains the dialog itself.
        if (!focus || !isAncestorOf(focus)) focus = this;
        if (helpForWidget(focus)) {
            e->accept();
            return;
        }
    }
    QDialog::keyPressEvent(e);
}

void Dialog::contextMenuEvent(QContextMenuEvent* e) {
    QWidget* target = childAt(e->pos());
    if (!target) target = this;
    if (!helpScopeOf(target)) {
        QDialog::contextMenuEvent(e);
        return;
    }
    // A closed menu deletes itself and the QPointer turns null, so whatsThisMenu never returns a
    // dangling pointer.
    if (menu_) menu_->close();
    menu_ = new QMenu(this);
    menu_->setObjectName("whatsThisMenu");
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    // The popup does not block, so the control can be destroyed before the user chooses; the
    // QPointer notices that.
    QPointer<QWidget> asked = target;
    QAction* a = menu_->addAction(tr("What's This?"));
    connect(a, &QAction::triggered, this, [asked] {
        if (asked) helpForWidget(asked);
    });
    menu_->popup(e->globalPos());
    e->accept();
}

}  // namespace osv::ui
