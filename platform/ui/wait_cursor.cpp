/*
 * Pushes one wait cursor on Qt's override stack and pops it once; shown_ makes repeated calls
 * harmless and keeps the stack balanced.
 */
#include "platform/ui/wait_cursor.h"

#include <QApplication>
#include <QCursor>

namespace osv::ui {

WaitCursor::WaitCursor() {
    restore();
}

WaitCursor::~WaitCursor() {
    release();
}

void WaitCursor::release() {
    if (!shown_) return;
    QApplication::restoreOverrideCursor();
    shown_ = false;
}

void WaitCursor::restore() {
    if (shown_) return;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    shown_ = true;
}

}  // namespace osv::ui
