#pragma once
// The window that covers the screen while the machine sleeps: black,
// frameless, topmost, over the whole screen, with no visible pointer. It
// goes at the resume, giving the focus and the pointer back.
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
    QWidget* widget() const { return widget_.get(); }

  private:
    std::unique_ptr<QWidget> widget_;
    QPointer<QWidget> previousActive_;
    bool cursorSet_ = false;
};

}  // namespace osv::korvid
