/*
 * Covers the display after a resume until the current user's password validates. Showing the
 * dialog starts the cover, accept checks each attempt, and only a successful one sets validated_,
 * releases the cover and ends the dialog. Until then closeEvent ignores closing, and the empty
 * reject swallows Escape.
 */
#include "platform/monitor/suspend_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/monitor/form_parts.h"
#include "platform/monitor/monitor_ids.h"
#include "platform/monitor/security_calls.h"
#include "platform/win/message_box.h"

namespace osv::monitor {

SuspendDialog::SuspendDialog(const std::string& user) : ui::Dialog(kSuspendDialogId) {
    setWindowTitle(QString::fromStdString(text(kSuspendCaption)));
    makeCover(this);
    cover_ = std::make_unique<XCover>(this, nullptr);

    password_ = makePasswordEdit(this, kPasswordEditId);
    password_->setMaximumWidth(320);
    // A popup menu of the edit would take the grabs over and let them go.
    password_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* intro = makeLabel(this, kIntroLabelId, text(kSuspendIntro, user));
    auto* passwordLabel = makeLabel(this, 0, text(kPasswordLabel), password_);
    message_ = makeLabel(this, kMessageLabelId, std::string());
    auto* ok = makeButton(this, kOkButtonId, text(kOkText));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &SuspendDialog::accept);

    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(passwordLabel);
    row->addWidget(password_);
    row->addWidget(ok);
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    for (QLabel* label : {intro, message_}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addLayout(row);
    layout->addStretch();
    password_->setFocus();
}

void SuspendDialog::accept() {
    const win::SecureString password = password_->password();
    // The field is emptied before the check, so a refused attempt leaves nothing to edit and the
    // next one starts from scratch.
    password_->clearPassword();
    if (validate(password).result == 0) {
        message_->setText(QString::fromStdString(text(kWrongPassword)));
        password_->setFocus();
        return;
    }
    validated_ = true;
    // The cover lets go before the dialog ends; validated_ is already true by then, so closeEvent
    // no longer holds the window open.
    cover_->release();
    done(win::kIdOk);
}

void SuspendDialog::showEvent(QShowEvent* e) {
    ui::Dialog::showEvent(e);
    // The start waits for the show event because X refuses a grab for a window that is not
    // viewable.
    cover_->start();
}

void SuspendDialog::closeEvent(QCloseEvent* e) {
    if (!validated_) {
        e->ignore();
        return;
    }
    ui::Dialog::closeEvent(e);
}

}  // namespace osv::monitor
