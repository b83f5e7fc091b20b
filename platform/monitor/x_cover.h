#pragma once
// What makes a window a lock on an X display: it is not managed by the
// window manager (override-redirect) and covers the whole root window, so
// every output, whatever the window manager or a desktop switch does; the
// keyboard and the pointer are actively grabbed on it, asked again until
// both are held and re-asserted while it is up (a popup of the toolkit
// lets a grab go when it closes); and it is raised again whenever another
// window maps or restacks above it.
//
// The grabs are taken on the toolkit's own X connection, so that the keys
// still reach the window's focus widget (the password edit): the toolkit's
// own keyboard grab would send them to the top-level window instead.
// A second connection of ours watches the root for other windows.
//
// On a platform other than X (the offscreen platform of the tests, Wayland)
// there is nothing to grab: the window is shown full-screen and counts as
// held at once.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;
class QSocketNotifier;

namespace osv::monitor {

class XCover : public QObject {
  public:
    // Makes `window` (a top-level widget not shown yet, which outlives this
    // object) a cover: frameless, above the others, over the whole root.
    // `onHeld` is called once, when keyboard and pointer are both held.
    XCover(QWidget* window, std::function<void()> onHeld);
    ~XCover() override;  // lets the grabs go
    XCover(const XCover&) = delete;
    XCover& operator=(const XCover&) = delete;

    // Starts taking the grabs and watching; call once the window is shown.
    void start();
    // Lets keyboard and pointer go and stops watching.
    void release();
    bool held() const { return held_; }

  private:
    void takeGrabs();
    void readWatchEvents();
    void raiseAbove();

    QWidget* window_;
    std::function<void()> onHeld_;
    QTimer grabTimer_;
    // Qt's own display (Display*) and a display of our own, kept untyped so
    // that the X headers stay out of every includer.
    void* qtDisplay_ = nullptr;
    void* watch_ = nullptr;
    unsigned long xid_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool keyboard_ = false;
    bool pointer_ = false;
    bool held_ = false;
    bool started_ = false;
};

}  // namespace osv::monitor
