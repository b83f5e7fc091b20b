/*
 * Ties a window endpoint to a widget: incoming messages pass a bring-forward step before the
 * caller's proc, and an event filter copies title changes to the endpoint.
 */
#include "platform/win/qt/widget_window.h"

#include <QEvent>

#include "platform/win/qt/message_pump.h"
#include "platform/win/single_instance.h"

namespace osv::win::qt {

WidgetWindow::WidgetWindow(QWidget* widget, std::string className, WindowProc proc)
    : QObject(widget), widget_(widget) {
    attachMessagePump();
    const Msg forward = bringForwardMessage();
    window_ = std::make_unique<Window>(
        std::move(className), widget->windowTitle().toStdString(),
        [this, forward, proc = std::move(proc)](Hwnd h, Msg m, WParam wp, LParam lp) -> LResult {
            if (m == forward && widget_) {
                // showNormal() is called only when needed, since it would also undo a maximized
                // state.
                if (widget_->isMinimized() || widget_->isHidden()) widget_->showNormal();
                widget_->raise();
                widget_->activateWindow();
            }
            return proc ? proc(h, m, wp, lp) : defWindowProc(h, m, wp, lp);
        });
    widget->installEventFilter(this);
}

WidgetWindow::~WidgetWindow() {
    // Ends the endpoint first, while the members its callback uses still exist.
    window_.reset();
}

bool WidgetWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_ && event->type() == QEvent::WindowTitleChange && window_)
        window_->setTitle(widget_->windowTitle().toStdString());
    // Passed on, so the widget still gets the event.
    return QObject::eventFilter(watched, event);
}

}  // namespace osv::win::qt
