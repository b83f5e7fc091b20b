/*
 * Puts the build's questions to the user in modal boxes and shows its progress in a dialog the
 * build itself drives. progressOpen makes the dialog, the title, status and bar calls fill it, and
 * progressClose drops it; without a dialog the fillers do nothing. A click on Cancel reaches the
 * build only as a flag, which askCancel sets and pollCancel returns, so the build has to keep
 * polling. On the offscreen platform the two message box questions answer themselves on standard
 * error.
 */
#include "unlock-disk-builder/program/qt_build_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/ui/control_id.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

namespace {

// "<name>  <size> bytes  <local date and time>" for the replace question.
std::string describeFile(const std::string& name, std::uint64_t size, win::FileTime time) {
    std::string text = name + "\n    " + std::to_string(size) + " bytes";
    // Zero means no time is known: the text then ends after the size, so 1234 bytes without a time
    // gives only the name and "    1234 bytes".
    if (time != 0) {
        timespec ts = win::timespecFromFileTime(time);
        win::SystemTime t = win::toLocalTime(win::WallTime{std::chrono::seconds{ts.tv_sec}});
        char when[64];
        std::snprintf(when, sizeof when, "  %04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        text += when;
    }
    return text;
}

}  // namespace

// A dialog still open must go now, because its Cancel handler holds a pointer to this object.
QtBuildUi::~QtBuildUi() {
    progressClose();
}

ReplaceAnswer QtBuildUi::askReplace(const ReplaceFiles& f) {
    QMessageBox box(window_);
    box.setObjectName("194");
    box.setWindowTitle(QString::fromStdString(loadString(kStrCancelCaption)));
    box.setText(QString::fromStdString(
        "Replace the existing file\n" + describeFile(f.existingName, f.existingSize, f.existingTime) +
        "\n\nwith this one?\n" + describeFile(f.newName, f.newSize, f.newTime)));
    QPushButton* yes = box.addButton("Yes", QMessageBox::YesRole);
    // Both yes buttons share a role, so the answer is told by comparing button pointers, not
    // roles.
    QPushButton* all = box.addButton("Yes to All", QMessageBox::YesRole);
    QPushButton* no = box.addButton("No", QMessageBox::NoRole);
    QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    if (QGuiApplication::platformName() == "offscreen") {
        // No one can answer: the box goes to standard error with its default answer.
        std::fprintf(stderr, "%s\n%s\n-> Yes\n", qPrintable(box.windowTitle()), qPrintable(box.text()));
        return ReplaceAnswer::Yes;
    }
    box.exec();
    QAbstractButton* c = box.clickedButton();
    if (c == all) return ReplaceAnswer::YesToAll;
    if (c == no) return ReplaceAnswer::No;
    // A box that ended without a button counts as Cancel; otherwise it would fall through to Yes.
    if (c == cancel || c == nullptr) return ReplaceAnswer::Cancel;
    return ReplaceAnswer::Yes;
}

FolderFullAnswer QtBuildUi::askFolderFull(const std::string& text) {
    QMessageBox box(window_);
    box.setWindowTitle(QString::fromStdString(loadString(kStrErrorCaption)));
    box.setText(QString::fromStdString(text));
    box.setIcon(QMessageBox::Critical);
    QPushButton* retry =
        box.addButton(QString::fromStdString(loadString(kStrRetry)), QMessageBox::AcceptRole);
    // Skip must not have the reject role: Go Back is then the only button with it, and Qt gives
    // that one Escape and the close box.
    QPushButton* skip =
        box.addButton(QString::fromStdString(loadString(kStrSkip)), QMessageBox::DestructiveRole);
    QPushButton* back =
        box.addButton(QString::fromStdString(loadString(kStrGoBack)), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    if (QGuiApplication::platformName() == "offscreen") {
        // No one can answer: going back ends the build and loses nothing.
        std::fprintf(stderr, "%s\n%s\n-> Go Back\n", qPrintable(box.windowTitle()), qPrintable(box.text()));
        return FolderFullAnswer::GoBack;
    }
    box.exec();
    if (box.clickedButton() == retry) return FolderFullAnswer::Retry;
    if (box.clickedButton() == skip) return FolderFullAnswer::Skip;
    (void)back;
    return FolderFullAnswer::GoBack;
}

std::optional<std::string> QtBuildUi::pickFolder(const std::string& start) {
    QFileDialog dialog(window_, "Select a Folder", QString::fromStdString(start));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Nothing chosen comes back as nullopt, never as an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void QtBuildUi::progressOpen(bool minimised) {
    progressClose();
    // A cancel left from an earlier build would otherwise end this one at its first poll.
    cancel_ = false;
    progress_ = new QDialog(window_);
    progress_->setObjectName("174");
    auto* layout = new QVBoxLayout(progress_);
    for (auto*& line : lines_) {
        line = new QLabel(progress_);
        layout->addWidget(line);
    }
    bar_ = new QProgressBar(progress_);
    layout->addWidget(bar_);
    auto* cancel = new QPushButton("Cancel", progress_);
    ui::setControlId(cancel, 2);
    layout->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, progress_, [this] { askCancel(); });
    if (minimised)
        progress_->showMinimized();
    else
        progress_->show();
}

void QtBuildUi::askCancel() {
    // Only Yes touches the flag, so a later No does not take back an earlier Yes.
    if (win::messageBox(loadString(kStrCancelQuestion), loadString(kStrCancelCaption),
                        win::kMbYesNo | win::kMbIconQuestion) == win::kIdYes)
        cancel_ = true;
}

void QtBuildUi::progressClose() {
    if (progress_ == nullptr) return;
    progress_->hide();
    // Deletion waits for the event loop, so a close that comes from inside one of the dialog's own
    // events does not destroy it under that event.
    progress_->deleteLater();
    progress_ = nullptr;
    bar_ = nullptr;
    // The bar and labels are children and die with the dialog; the setters rely on these nulls.
    lines_[0] = lines_[1] = nullptr;
}

void QtBuildUi::progressTitle(const std::string& title) {
    if (progress_) progress_->setWindowTitle(QString::fromStdString(title));
}
void QtBuildUi::progressStatus(int line, const std::string& text) {
    if (progress_ && line >= 0 && line < 2) lines_[line]->setText(QString::fromStdString(text));
}
void QtBuildUi::progressRange(std::uint32_t maximum) {
    // Qt counts in int: a maximum of 3000000000 becomes 2147483647 rather than a negative number.
    if (bar_) bar_->setRange(0, static_cast<int>(std::min<std::uint32_t>(maximum, INT32_MAX)));
}
void QtBuildUi::progressSet(std::uint32_t position) {
    if (bar_) bar_->setValue(static_cast<int>(std::min<std::uint32_t>(position, INT32_MAX)));
}
void QtBuildUi::progressStep(std::uint32_t delta) {
    // Qt ignores a value beyond the range, so the sum is capped: at 95 of 100, a step of 10 gives
    // 100 instead of leaving the bar at 95.
    if (bar_) bar_->setValue(std::min(bar_->maximum(), bar_->value() + static_cast<int>(delta)));
}

bool QtBuildUi::pollCancel() {
    // Events run first, so a click already waiting, and the question it opens, count in this very
    // poll.
    QApplication::processEvents();
    return cancel_ || (externalCancel_ && externalCancel_());
}

}  // namespace osv::tobrinel
