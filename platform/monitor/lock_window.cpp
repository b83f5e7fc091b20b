#include "platform/monitor/lock_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/monitor/form_parts.h"
#include "platform/monitor/monitor_ids.h"
#include "platform/ui/control_id.h"
#include "platform/ui/password_edit.h"

namespace osv::monitor {

LockWindow::LockWindow(const std::string& user, Hooks hooks)
    : hooks_(std::move(hooks)), cover_(this, [this] {
          // Nothing is offered before nothing else can take the input.
          prompt_->show();
          password_->setFocus();
          sayHeldOnceDrawn();
      }) {
    ui::setControlId(this, kLockWindowId);
    setWindowTitle(QString::fromStdString(text(kLockCaption)));
    makeCover(this);

    prompt_ = new QWidget(this);
    password_ = makePasswordEdit(prompt_, kPasswordEditId);
    password_->setMaximumWidth(320);
    // A popup menu of the edit would take the grabs over and let them go.
    password_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* caption = makeLabel(prompt_, 0, text(kLockCaption));
    auto* intro = makeLabel(prompt_, kIntroLabelId, text(kLockIntro, user));
    auto* passwordLabel = makeLabel(prompt_, 0, text(kPasswordLabel), password_);
    message_ = makeLabel(prompt_, kMessageLabelId, std::string());
    auto* unlock = makeButton(prompt_, kOkButtonId, text(kUnlockText));
    connect(unlock, &QPushButton::clicked, this, [this] { tryUnlock(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] { tryUnlock(); });

    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(passwordLabel);
    row->addWidget(password_);
    row->addWidget(unlock);
    row->addStretch();
    auto* promptLayout = new QVBoxLayout(prompt_);
    for (QLabel* label : {caption, intro, message_}) {
        label->setAlignment(Qt::AlignCenter);
        promptLayout->addWidget(label);
    }
    promptLayout->addLayout(row);
    prompt_->hide();
}

void LockWindow::lock() {
    show();
    raise();
    cover_.start();
}

void LockWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The prompt in the middle of the primary monitor, not across the seam
    // of two.
    QRect area = rect();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect monitor = screen->geometry().translated(-geometry().topLeft()).intersected(rect());
        if (!monitor.isEmpty()) area = monitor;
    }
    const int height = prompt_->sizeHint().height();
    prompt_->setGeometry(area.x(), area.center().y() - height / 2, area.width(), height);
}

void LockWindow::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    if (painted_) return;
    painted_ = true;
    // After this paint has reached the window.
    QMetaObject::invokeMethod(
        this, [this] { sayHeldOnceDrawn(); }, Qt::QueuedConnection);
}

void LockWindow::sayHeldOnceDrawn() {
    if (heldSaid_ || !painted_ || !cover_.held()) return;
    heldSaid_ = true;
    // The display server has the cover's picture before anyone is told
    // that the screen is locked.
    QGuiApplication::sync();
    if (hooks_.held) hooks_.held();
}

void LockWindow::closeEvent(QCloseEvent* e) {
    if (!unlocked_) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

void LockWindow::keyPressEvent(QKeyEvent* e) {
    // Escape and every other key that would leave a window stay here.
    e->accept();
}

void LockWindow::tryUnlock() {
    if (unlocked_ || !cover_.held()) return;
    const win::SecureString password = password_->password();
    password_->clearPassword();
    if (!hooks_.check || !hooks_.check(password)) {
        message_->setText(QString::fromStdString(text(kWrongPassword)));
        password_->setFocus();
        return;
    }
    unlocked_ = true;
    // Told (and the mark gone) before the screen opens.
    if (hooks_.unlocked) hooks_.unlocked();
    cover_.release();
    hide();
}

}  // namespace osv::monitor
