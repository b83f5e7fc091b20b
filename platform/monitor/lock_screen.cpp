#include "platform/monitor/lock_screen.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/monitor/form_parts.h"
#include "platform/monitor/monitor_ids.h"
#include "platform/monitor/security_calls.h"
#include "platform/ui/control_id.h"

namespace osv::monitor {

namespace {

class LockWindow : public QWidget {
  public:
    explicit LockWindow(const std::string& user) {
        ui::setControlId(this, kLockWindowId);
        setWindowTitle(QString::fromStdString(text(kLockCaption)));
        makeCover(this);
        // Nothing else of the program takes input while the lock is up.
        setWindowModality(Qt::ApplicationModal);
        setAttribute(Qt::WA_DeleteOnClose);

        password_ = makePasswordEdit(this, kPasswordEditId);
        password_->setMaximumWidth(320);
        auto* caption = makeLabel(this, 0, text(kLockCaption));
        auto* intro = makeLabel(this, kIntroLabelId, text(kLockIntro, user));
        auto* passwordLabel = makeLabel(this, 0, text(kPasswordLabel), password_);
        message_ = makeLabel(this, kMessageLabelId, std::string());
        auto* unlock = makeButton(this, kOkButtonId, text(kUnlockText));
        connect(unlock, &QPushButton::clicked, this, [this] { tryUnlock(); });
        connect(password_, &QLineEdit::returnPressed, this, [this] { tryUnlock(); });

        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(passwordLabel);
        row->addWidget(password_);
        row->addWidget(unlock);
        row->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addStretch();
        for (QLabel* label : {caption, intro, message_}) {
            label->setAlignment(Qt::AlignCenter);
            layout->addWidget(label);
        }
        layout->addLayout(row);
        layout->addStretch();
    }

    bool unlocked() const { return unlocked_; }

  protected:
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        grabKeyboard();
        activateWindow();
        password_->setFocus();
    }
    void closeEvent(QCloseEvent* e) override {
        if (!unlocked_) {
            e->ignore();
            return;
        }
        releaseKeyboard();
        QWidget::closeEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Escape and every other key that would leave a window stay here.
        e->accept();
    }

  private:
    void tryUnlock() {
        const win::SecureString password = password_->password();
        password_->clearPassword();
        if (validate(password).result == 0) {
            message_->setText(QString::fromStdString(text(kWrongPassword)));
            password_->setFocus();
            return;
        }
        unlocked_ = true;
        close();
    }

    ui::PasswordEdit* password_ = nullptr;
    QLabel* message_ = nullptr;
    bool unlocked_ = false;
};

QPointer<LockWindow>& current() {
    static QPointer<LockWindow> window;
    return window;
}

// A lock still up when the application goes is taken down with it, so that a
// later application of the process starts without one.
void dropLock() {
    delete current().data();
    current() = nullptr;
}

}  // namespace

bool lockIsUp() {
    LockWindow* window = current().data();
    return window && !window->unlocked();
}

void putUpLock(const std::string& user) {
    // One unlocked but not yet deleted is on its way out.
    if (lockIsUp()) return;
    auto* window = new LockWindow(user);
    current() = window;
    qAddPostRoutine(dropLock);
    QObject::connect(window, &QObject::destroyed, [] { qRemovePostRoutine(dropLock); });
    window->showFullScreen();
    window->raise();
}

}  // namespace osv::monitor
