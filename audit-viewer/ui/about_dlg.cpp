/*
 * Builds the About box once in the constructor and then changes it only through an event filter on
 * the OK button. The build label and number are created with their texts along with everything
 * else, but stay hidden until the filter sees the key chord. Nothing hides them again, so they
 * stay visible until the dialog object goes away.
 */
#include "audit-viewer/ui/about_dlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "audit-viewer/ui/dialog_parts.h"
#include "audit-viewer/viewer_ids.h"
#include "audit-viewer/viewer_strings.h"

using namespace osv::tesslor;

CAuditAboutDlg::CAuditAboutDlg(const std::string& userName, QWidget* parent)
    : osv::ui::Dialog(kIddAbout, parent) {
    setWindowTitle(tr("About Audit"));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(QString::fromStdString(loadString(kIdsProductVersion)), this));
    texts->addWidget(new QLabel(QString::fromStdString(loadString(kIdsCopyright)), this));
    auto* userLine = new QHBoxLayout;
    userLine->addWidget(new QLabel(tr("User:"), this));
    userLine->addWidget(makeLabel(this, kIdcAboutUser, QString::fromStdString(userName)), 1);
    texts->addLayout(userLine);
    buildLabel_ = makeLabel(this, kIdcAboutBuildLabel, QString::fromStdString(loadString(kIdsBuildLabel)));
    buildNumber_ = makeLabel(this, kIdcAboutBuildNumber, QString::fromStdString(loadString(kIdsBuildNumber)));
    // A layout gives no room to hidden widgets, so the box opens without a gap where these two
    // lines will appear.
    buildLabel_->hide();
    buildNumber_->hide();
    texts->addWidget(buildLabel_);
    texts->addWidget(buildNumber_);

    ok_ = makeOkButton(this);
    // The filter sees only events sent to OK, which is why the constructor ends by giving that
    // button the focus.
    ok_->installEventFilter(this);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addLayout(buttons);
    ok_->setFocus();
}

bool CAuditAboutDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ok_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers are compared for equality, so Ctrl+Shift+V does not match.
        if (key->key() == Qt::Key_V && key->modifiers() == Qt::ControlModifier) {
            buildLabel_->show();
            buildNumber_->show();
            // Returning true ends the key press here, so the button never receives it.
            return true;
        }
    }
    return osv::ui::Dialog::eventFilter(watched, event);
}
