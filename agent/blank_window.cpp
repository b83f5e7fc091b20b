#include "agent/blank_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace osv::korvid {

BlankWindow::BlankWindow() = default;

BlankWindow::~BlankWindow() {
    hide();
}

std::uint32_t BlankWindow::show() {
    if (!widget_) {
        previousActive_ = QApplication::activeWindow();
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        cursorSet_ = true;
        widget_ = std::make_unique<QWidget>(nullptr,
                                            Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        widget_->setObjectName("BlankWndCls");
        widget_->setAutoFillBackground(true);
        QPalette palette = widget_->palette();
        palette.setColor(QPalette::Window, Qt::black);
        widget_->setPalette(palette);
        widget_->setCursor(Qt::BlankCursor);
        // The screen as it is now: a later change of resolution is not
        // followed while the machine sleeps.
        if (QScreen* screen = QGuiApplication::primaryScreen()) widget_->setGeometry(screen->geometry());
        widget_->show();
        widget_->raise();
        widget_->activateWindow();
    }
    return static_cast<std::uint32_t>(widget_->winId() & 0xFFFFFFFFu);
}

void BlankWindow::hide() {
    if (!widget_) return;
    widget_.reset();
    if (previousActive_) previousActive_->activateWindow();
    previousActive_.clear();
    if (cursorSet_) {
        QGuiApplication::restoreOverrideCursor();
        cursorSet_ = false;
    }
}

}  // namespace osv::korvid
