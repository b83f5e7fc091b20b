/*
 * Builds a modal box with two choices and turns the button pressed into a number. The button
 * handlers store that number before they close the dialog, and ask() returns it once exec() ends.
 * Each showing puts the choices back to "lock all" and sets the agent's shared dialog-open flag,
 * which is cleared again after exec() and in the destructor.
 */
#include "agent/end_session_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "agent/agent_flags.h"
#include "agent/tray.h"

namespace osv::korvid {

EndSessionDialog::EndSessionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("dialog500");
    setWindowTitle("Tavisk Ostrival");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* icon = new QLabel;
    icon->setPixmap(agentIcon(100).pixmap(32, 32));
    auto* lead = new QLabel("Not all Quivane files have been secured.");
    auto* question = new QLabel("Do you want to:");
    lockAll_ = new QRadioButton("&Lock all Quivane folders?");
    lockAll_->setObjectName("501");
    endNow_ = new QRadioButton("&Shut down now (sensitive data may remain exposed)?");
    endNow_->setObjectName("502");
    yes_ = new QPushButton("&Yes");
    yes_->setObjectName("6");
    yes_->setDefault(true);
    no_ = new QPushButton("&No");
    no_->setObjectName("7");

    // The widgets and inner layouts are made without a parent; attaching them to the dialog's own
    // layout gives them to the dialog, which then deletes them.
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(lead);
    texts->addWidget(question);
    texts->addWidget(lockAll_);
    texts->addWidget(endNow_);
    top->addLayout(texts);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(yes_, &QPushButton::clicked, this, [this] {
        answer_ = lockAll_->isChecked() ? 2 : 1;
        accept();
    });
    connect(no_, &QPushButton::clicked, this, [this] {
        answer_ = 0;
        reject();
    });
}

EndSessionDialog::~EndSessionDialog() {
    agentFlags().dialogOpen = false;
}

void EndSessionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres a box taken as 300 by 150: a 1920 by 1080 screen gives 810, 465.
        move(area.width() / 2 - 150, area.height() / 2 - 75);
    }
    lockAll_->setChecked(true);
    endNow_->setChecked(false);
    agentFlags().dialogOpen = true;
    raise();
    activateWindow();
    // Yes is the default button, so pressing Enter right away answers 2.
    lockAll_->setFocus();
}

int EndSessionDialog::ask() {
    // Escape or closing the window runs neither button handler, so the answer must already be 0,
    // also when the dialog is asked again.
    answer_ = 0;
    exec();
    agentFlags().dialogOpen = false;
    return answer_;
}

int askEndOfSession() {
    EndSessionDialog dialog;
    return dialog.ask();
}

}  // namespace osv::korvid
