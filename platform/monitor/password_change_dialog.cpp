/*
 * Asks for a new password twice, and for the old one where needed, and hands both to the security
 * library. changeForm fixes at construction which fields and buttons the user gets; accept then
 * runs one attempt, and its ChangeOutcome either ends the dialog or clears the new fields for
 * another try. A refusal can bring back the hidden old-password field, so form_ may change while
 * the dialog runs. changed_ or stopped_ is set before done is called, because closeEvent reads
 * both.
 */
#include "platform/monitor/password_change_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/monitor/form_parts.h"
#include "platform/monitor/monitor_ids.h"
#include "platform/monitor/security_calls.h"
#include "platform/win/message_box.h"

namespace osv::monitor {

PasswordChangeDialog::PasswordChangeDialog(const std::string& user, int flag,
                                           std::optional<win::SecureString> oldPassword)
    : ui::Dialog(kPasswordChangeDialogId),
      form_(changeForm(flag, oldPassword.has_value())),
      givenOld_(std::move(oldPassword)) {
    setWindowTitle(QString::fromStdString(text(kChangeCaption)));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // Without a way to stop, the title bar loses its close button too; closeEvent still turns away
    // a close that arrives by other means.
    if (!form_.canStop) setWindowFlag(Qt::WindowCloseButtonHint, false);

    old_ = makePasswordEdit(this, kOldPasswordEditId);
    new_ = makePasswordEdit(this, kNewPasswordEditId);
    confirm_ = makePasswordEdit(this, kConfirmEditId);
    // The user name goes into the general first sentence; the form's own intro is added only when
    // it differs, or the same sentence would show twice.
    std::string intro = text(kChangeIntro, user);
    if (form_.intro != kChangeIntro) intro += ' ' + text(form_.intro);
    auto* introLabel = makeLabel(this, kIntroLabelId, intro);
    oldLabel_ = makeLabel(this, 0, text(kOldPasswordLabel), old_);
    auto* newLabel = makeLabel(this, 0, text(kNewPasswordLabel), new_);
    auto* confirmLabel = makeLabel(this, 0, text(kConfirmLabel), confirm_);
    auto* ok = makeButton(this, kOkButtonId, text(kOkText));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &PasswordChangeDialog::accept);

    auto* fields = new QGridLayout;
    fields->addWidget(oldLabel_, 0, 0);
    fields->addWidget(old_, 0, 1);
    fields->addWidget(newLabel, 1, 0);
    fields->addWidget(new_, 1, 1);
    fields->addWidget(confirmLabel, 2, 0);
    fields->addWidget(confirm_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    if (form_.canStop) {
        auto* stop = makeButton(this, kCancelButtonId, text(form_.stopText));
        connect(stop, &QPushButton::clicked, this, &PasswordChangeDialog::reject);
        buttons->addWidget(stop);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    // Title bars cut a caption longer than the window; the caption is set
    // in a title font that is often larger and bold, beside an icon and
    // three buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) * 5 / 4 + 128);

    // The old-password field is built in every case and only hidden here, so accept can show it
    // later without rebuilding the layout.
    old_->setVisible(form_.askOld);
    oldLabel_->setVisible(form_.askOld);
    (form_.askOld ? old_ : new_)->setFocus();
}

void PasswordChangeDialog::accept() {
    const win::SecureString fresh = new_->password();
    if (fresh.empty()) {
        tellUser(text(kNewPasswordMissing), kChangeCaption);
        new_->setFocus();
        return;
    }
    // Both fields are emptied on a mismatch, as nothing tells which of the two holds the typing
    // error.
    if (fresh != confirm_->password()) {
        new_->clearPassword();
        confirm_->clearPassword();
        tellUser(text(kConfirmMismatch), kChangeCaption);
        new_->setFocus();
        return;
    }
    // The given password is used only until the library refuses it: after that askOld is true and
    // the field is read instead.
    const win::SecureString old = form_.askOld || !givenOld_ ? old_->password() : *givenOld_;
    const CallAnswer answer = changePassword(old, fresh);
    const ChangeOutcome outcome = changeOutcome(answer.result, answer.status);
    if (outcome.changed) {
        changed_ = true;
        tellUser(text(kPasswordChanged), kChangeCaption, false);
        done(win::kIdOk);
        return;
    }
    tellUser(changeMessage(outcome, passwordRules()), kChangeCaption);
    if (outcome.message == kNobodyLoggedOn || outcome.message == kChangeNotAllowed) {
        // Asking again cannot help.
        stopped_ = true;
        done(win::kIdCancel);
        return;
    }
    // Every refusal asks for the passwords again.
    new_->clearPassword();
    confirm_->clearPassword();
    new_->setFocus();
    if (outcome.oldWrong) {
        // The old password the caller gave was not right after all: ask.
        form_.askOld = true;
        old_->clearPassword();
        old_->setVisible(true);
        oldLabel_->setVisible(true);
        // This comes after new_ took the focus, so the cursor ends in the field that must be
        // filled first.
        old_->setFocus();
    }
}

void PasswordChangeDialog::reject() {
    if (!form_.canStop) return;
    stopped_ = true;
    done(win::kIdCancel);
}

void PasswordChangeDialog::closeEvent(QCloseEvent* e) {
    if (!form_.canStop && !changed_ && !stopped_) {
        e->ignore();
        return;
    }
    ui::Dialog::closeEvent(e);
}

}  // namespace osv::monitor
