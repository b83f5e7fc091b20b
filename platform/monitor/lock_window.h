#pragma once
// The screen lock's window: a black cover over the whole display with the
// caption, who is logged on, and the password prompt. It takes keyboard and
// pointer (XCover) and shows the prompt only once both are held; the screen
// counts as locked once they are held and the cover is drawn. It goes only
// when `check` accepts the typed password.
#include <QWidget>
#include <functional>
#include <string>

#include "platform/monitor/x_cover.h"
#include "platform/win/secure_memory.h"

class QLabel;

namespace osv::ui {
class PasswordEdit;
}

namespace osv::monitor {

class LockWindow : public QWidget {
  public:
    struct Hooks {
        // Whether the password is the current user's.
        std::function<bool(const win::SecureString&)> check;
        // Keyboard and pointer are both held: the screen is locked.
        std::function<void()> held;
        // The right password was typed; the grabs are let go.
        std::function<void()> unlocked;
    };
    LockWindow(const std::string& user, Hooks hooks);

    // Shows the cover and starts taking the grabs.
    void lock();
    bool isHeld() const { return cover_.held(); }

  protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    void tryUnlock();
    // Tells `held` once the grabs are held and the cover is drawn.
    void sayHeldOnceDrawn();

    Hooks hooks_;
    QWidget* prompt_ = nullptr;
    ui::PasswordEdit* password_ = nullptr;
    QLabel* message_ = nullptr;
    bool unlocked_ = false;
    bool painted_ = false;
    bool heldSaid_ = false;
    XCover cover_;
};

}  // namespace osv::monitor
