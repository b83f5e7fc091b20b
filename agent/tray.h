#pragma once
// The agent's icon in the notification area: its picture and tip follow the
// agent's status, a double click opens the control center and a right click
// the menu. Lives on the window thread; other threads ask for a refresh by
// posting command 14000 to the agent's window.
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>

class QMenu;

namespace osv::korvid {

// The agent's drawn icons 100-103, each at 16 and 32 pixels.
QIcon agentIcon(std::uint32_t id);

class Tray {
  public:
    struct Seams {
        // Whether a notification area exists.
        std::function<bool()> available;
        std::function<std::uint32_t()> status;
        // False while a box of the agent is open.
        std::function<bool()> windowEnabled;
        // A chosen menu item's command, sent to the agent's window.
        std::function<void(std::uint32_t command)> command;
        std::function<void()> openControlCenter;
        std::function<void()> beep;
    };
    // The program's seams for the agent window `window`.
    static Seams systemSeams(std::uint32_t window);

    explicit Tray(Seams seams);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Shows or refreshes the icon (show set) or removes it. Nothing comes
    // back once the shutdown has removed it.
    void update(bool show);
    // The shutdown's removal: for good.
    void removeForGood();
    bool shown() const { return shown_; }
    std::uint32_t iconId() const { return iconId_; }
    QString tip() const;

    // A mouse message on the icon (0x0203 double click, 0x0204 right
    // press); answers as the window's callback does.
    int notify(std::uint32_t mouseMessage);
    // The menu as it would open now; its actions carry their command in data().
    std::unique_ptr<QMenu> buildMenu() const;

  private:
    void openMenu();

    Seams seams_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::uint32_t iconId_ = 0;
    bool shown_ = false;
    bool gone_ = false;
    bool menuOpen_ = false;
};

// Asks the window thread to refresh the tray: for the worker threads.
void postTrayRefresh(std::uint32_t window);

}  // namespace osv::korvid
