#pragma once
// The window that covers the screen while the machine sleeps: black,
// frameless, topmost and past the window manager, over every output of the
// display, with no visible pointer. Shown, it is drawn on the display before
// show() returns (the machine may sleep right after). It goes at the resume,
// giving the focus and the pointer back.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace osv::korvid {

class BlankWindow {
  public:
    BlankWindow();
    ~BlankWindow();
    BlankWindow(const BlankWindow&) = delete;
    BlankWindow& operator=(const BlankWindow&) = delete;

    // Shows it (nothing when shown already) and answers its handle.
    std::uint32_t show();
    void hide();
    bool shown() const { return widget_ != nullptr; }
    // Whether the shown window has been drawn.
    bool drawn() const;
    QWidget* widget() const { return widget_.get(); }

  private:
    class PaintWatch;
    std::unique_ptr<PaintWatch> watch_;
    std::unique_ptr<QWidget> widget_;
    QPointer<QWidget> previousActive_;
    bool cursorSet_ = false;
};

}  // namespace osv::korvid
