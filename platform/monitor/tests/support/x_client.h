#pragma once
// Another client of a test's X display, as a person and other programs are
// to the screen lock: it types through XTest (which clients see as real
// key presses), tries the grabs, maps windows of its own and looks at the
// stacking and the pixels. Kept apart from the Qt headers, which the X
// headers' macros break.
#include <cstdint>
#include <string>
#include <vector>

namespace osv::monitor::testing {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool covers(const Rect& r) const {
        return x <= r.x && y <= r.y && x + width >= r.x + r.width && y + height >= r.y + r.height;
    }
};

class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return display_ != nullptr; }
    bool hasXTest() const;

    // Types the text as key presses (Shift where the character needs it;
    // '\n' is Return).
    void type(const std::string& text);
    // Presses the keys in order, then lets them go in reverse (a chord:
    // "Control_L", "Alt_L", "Right").
    void chord(const std::vector<std::string>& keyNames);
    // A click of the pointer's button at a root position.
    void click(int x, int y, unsigned button = 1);

    // Whether this client's active grab of the keyboard / pointer is refused
    // because another client holds one (AlreadyGrabbed). A grab that
    // succeeds is let go at once.
    bool keyboardGrabRefused();
    bool pointerGrabRefused();

    // Maps a plain window of this client: override-redirect (no window
    // manager), or asking the window manager for full screen and "above";
    // white. Waits until it is viewable (a managed one, until the manager
    // mapped it).
    unsigned long mapWindow(const Rect& where, bool overrideRedirect, bool fullscreenAbove = false);
    // Takes the input focus to the window, as a client that activates itself.
    void focus(unsigned long window);
    // Key presses that reached the window since it was mapped or last asked.
    int keyPressesSeen(unsigned long window);

    // The top-level window (child of the root) whose name is `name`, or 0.
    unsigned long windowNamed(const std::string& name);
    // Whether the window is viewable, and its place on the root.
    bool viewable(unsigned long window);
    Rect geometry(unsigned long window);
    // Whether no viewable top-level window lies above `window`.
    bool onTop(unsigned long window);
    Rect root();
    // The root window's pixels, 0xRRGGBB, row by row.
    std::vector<std::uint32_t> rootPixels();
    // Whether a window manager runs (one announces itself on the root).
    bool windowManagerRuns();

  private:
    void* display_ = nullptr;
};

}  // namespace osv::monitor::testing
