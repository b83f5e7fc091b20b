#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/win/export.h"
#include "platform/win/window.h"

namespace osv::win::qt {

// Gives a Qt widget a window endpoint: other threads and processes find it by
// class name or by the widget's title (kept in step with windowTitle()), and
// its messages reach `proc` on the widget's thread inside the Qt event loop.
// bringForwardMessage() shows, raises and activates the widget before `proc`
// sees it. The endpoint goes when this object or the widget goes.
class OSV_WIN_API WidgetWindow : public QObject {
  public:
    WidgetWindow(QWidget* widget, std::string className, WindowProc proc);
    ~WidgetWindow() override;

    Hwnd handle() const { return window_ ? window_->handle() : 0; }
    QWidget* widget() const { return widget_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> widget_;
    std::unique_ptr<Window> window_;
};

}  // namespace osv::win::qt
