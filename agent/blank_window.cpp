#include "agent/blank_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace osv::korvid {

namespace {
// How long a show waits for the display to draw the window at most.
constexpr int kDrawWaitMs = 2000;
}  // namespace

class BlankWindow::PaintWatch : public QObject {
  public:
    bool painted = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, e);
    }
};

BlankWindow::BlankWindow() = default;

BlankWindow::~BlankWindow() {
    hide();
}

std::uint32_t BlankWindow::show() {
    if (!widget_) {
        previousActive_ = QApplication::activeWindow();
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        cursorSet_ = true;
        widget_ =
            std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                                   Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
        watch_ = std::make_unique<PaintWatch>();
        widget_->installEventFilter(watch_.get());
        widget_->setObjectName("BlankWndCls");
        widget_->setAutoFillBackground(true);
        QPalette palette = widget_->palette();
        palette.setColor(QPalette::Window, Qt::black);
        widget_->setPalette(palette);
        widget_->setCursor(Qt::BlankCursor);
        // Every output as it is now: a later change of resolution is not
        // followed while the machine sleeps.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            widget_->setGeometry(screen->virtualGeometry());
        widget_->show();
        widget_->raise();
        widget_->activateWindow();
        // Drawn before the caller lets the machine sleep: painted, and the
        // display server has taken the picture.
        QElapsedTimer waited;
        waited.start();
        while (!watch_->painted && waited.elapsed() < kDrawWaitMs)
            QCoreApplication::processEvents(
                QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents, 20);
        QGuiApplication::sync();
    }
    return static_cast<std::uint32_t>(widget_->winId() & 0xFFFFFFFFu);
}

bool BlankWindow::drawn() const {
    return widget_ && watch_ && watch_->painted;
}

void BlankWindow::hide() {
    if (!widget_) return;
    widget_.reset();
    watch_.reset();
    if (previousActive_) previousActive_->activateWindow();
    previousActive_.clear();
    if (cursorSet_) {
        QGuiApplication::restoreOverrideCursor();
        cursorSet_ = false;
    }
}

}  // namespace osv::korvid
