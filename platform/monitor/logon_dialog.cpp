/*
 * Runs one logon prompt, for a name and password, or for the password alone when the process
 * already has a user. accept() takes the typed values, sends them to validate() or authenticate(),
 * and closes the dialog with kIdOk only when the answer allows it; a refusal leaves it open for
 * another try. When a new password is due, the flag and the typed password are stored before the
 * dialog closes, so the caller can read them once the modal run has ended.
 */
#include "platform/monitor/logon_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/monitor/form_parts.h"
#include "platform/monitor/monitor_ids.h"
#include "platform/monitor/security_calls.h"
#include "platform/win/message_box.h"

namespace osv::monitor {

namespace {
// What a title bar takes besides the caption: the icon and three buttons.
constexpr int kTitleBarAllowance = 120;
}  // namespace

LogonDialog::LogonDialog(std::optional<std::string> knownUser)
    : ui::Dialog(kLogonDialogId), knownUser_(std::move(knownUser)) {
    setWindowTitle(QString::fromStdString(text(kLogonCaption)));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    name_ = new ui::LimitedEdit(this, kNameEditId);
    name_->setMaxBytes(99);  // the request's name field keeps a terminator
    password_ = makePasswordEdit(this, kPasswordEditId);
    auto* intro = makeLabel(this, kIntroLabelId,
                            knownUser_ ? text(kLogonIntroKnownUser, *knownUser_) : text(kLogonIntro));
    auto* nameLabel = makeLabel(this, 0, text(kUserNameLabel), name_);
    auto* passwordLabel = makeLabel(this, 0, text(kPasswordLabel), password_);
    auto* ok = makeButton(this, kOkButtonId, text(kOkText));
    ok->setDefault(true);
    auto* cancel = makeButton(this, kCancelButtonId, text(kCancelText));
    connect(ok, &QPushButton::clicked, this, &LogonDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &LogonDialog::reject);

    // The known name is shown but cannot be edited, and accept() does not read it back: validate()
    // gets just the password.
    if (knownUser_) {
        name_->setProgramText(*knownUser_);
        name_->setReadOnly(true);
    }

    auto* fields = new QGridLayout;
    fields->addWidget(nameLabel, 0, 0);
    fields->addWidget(name_, 0, 1);
    fields->addWidget(passwordLabel, 1, 0);
    fields->addWidget(password_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    // Its natural size: the first line whole on one line, and room in the
    // title bar for the whole caption beside the window manager's icon and
    // buttons.
    intro->setWordWrap(false);
    // The wider of the two needs wins: a caption of 200 pixels asks for 320, so a layout hint of
    // 280 is widened to 320, while a hint of 400 stands.
    const int captionWidth = fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarAllowance;
    setMinimumWidth(std::max(layout->sizeHint().width(), captionWidth));

    (knownUser_ ? static_cast<QWidget*>(password_) : name_)->setFocus();
}

// Empties the password before the message appears and leaves the name as it was, so the next try
// needs only the password again.
void LogonDialog::refuse(const std::string& message) {
    password_->clearPassword();
    tellUser(message, kLogonCaption);
    password_->setFocus();
}

void LogonDialog::accept() {
    // Taken before any branch below clears the edit; the check and the later password change both
    // work on this copy.
    const win::SecureString password = password_->password();
    // With a known user there is no new logon, so changeDue_ stays false and no password change
    // follows from here.
    if (knownUser_) {
        if (validate(password).result != 0) {
            done(win::kIdOk);
        } else {
            refuse(text(kWrongLogon));
        }
        return;
    }
    const std::string name = name_->textUtf8();
    // An empty name never reaches authenticate().
    if (name.empty()) {
        password_->clearPassword();
        tellUser(text(kNameMissing), kLogonCaption);
        name_->setFocus();
        return;
    }
    const CallAnswer answer = authenticate(name, password);
    const LogonOutcome outcome = logonOutcome(answer.result, answer.status);
    switch (outcome.kind) {
        case LogonOutcome::ChangePassword:
            // The user is logged on already, so this case falls through and closes with kIdOk like
            // a plain logon; the caller learns of the due change from changeDue().
            changeDue_ = true;
            changeFlag_ = outcome.changeFlag;
            typed_ = password;
            [[fallthrough]];
        case LogonOutcome::LoggedOn:
            done(win::kIdOk);
            return;
        case LogonOutcome::Refused:
            refuse(logonMessage(outcome));
            return;
    }
}

}  // namespace osv::monitor
