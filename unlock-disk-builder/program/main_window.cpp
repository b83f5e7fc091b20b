/*
 * Holds the widgets of the main dialog and passes what the user does to a Shell, which keeps the
 * state. After a command, refresh() copies the check state and the status line back, so the
 * widgets show the shell's answer rather than their own. The constructor builds the widgets;
 * start() then hands the arguments to the shell and must run before the window is shown, as its
 * result tells whether to show it at all. Closing, by the close box or Escape, first asks the
 * shell.
 */
#include "unlock-disk-builder/program/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "platform/q32/drive_table.h"
#include "platform/ui/control_id.h"
#include "platform/ui/help_topics.h"
#include "platform/win/message_box.h"
#include "unlock-disk-builder/generated_items.h"
#include "unlock-disk-builder/program/options_sheet.h"
#include "unlock-disk-builder/shell/help_table.h"
#include "unlock-disk-builder/strings.h"

namespace osv::tobrinel {

namespace {

QPushButton* button(QWidget* parent, const char* text, std::uint32_t id) {
    auto* b = new QPushButton(text, parent);
    ui::setControlId(b, id);
    return b;
}

Qt::CheckState qtState(CheckState s) {
    switch (s) {
        case CheckState::Unchecked:
            return Qt::Unchecked;
        case CheckState::Mixed:
            return Qt::PartiallyChecked;
        // Leaves the switch for the return below it, so the function ends in a value on every
        // path.
        case CheckState::Checked:
            break;
    }
    return Qt::Checked;
}

// The program's picture, drawn rather than shipped: a diskette with an open
// padlock on its label.
QPixmap unlockDiskPicture(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; without this the corners around the diskette would show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is laid out on a grid of 32 units. At size 48, u is 1.5, so the body of 28 units
    // becomes 42 pixels wide.
    const double u = size / 32.0;
    p.setPen(QPen(QColor(20, 40, 90), u));
    p.setBrush(QColor(40, 80, 160));
    p.drawRoundedRect(QRectF(2 * u, 2 * u, 28 * u, 28 * u), 2 * u, 2 * u);
    p.setBrush(QColor(200, 205, 215));
    p.drawRect(QRectF(9 * u, 2 * u, 14 * u, 9 * u));  // the shutter
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6 * u, 15 * u, 20 * u, 13 * u));  // the label
    p.setBrush(QColor(220, 170, 30));
    p.setPen(QPen(QColor(120, 90, 10), u));
    p.drawRect(QRectF(12 * u, 21 * u, 8 * u, 6 * u));  // the padlock's body
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
    // ellipse. Its ends lie at 20 units, one above the body's top at 21, which leaves the gap.
    p.drawArc(QRectF(13 * u, 16 * u, 6 * u, 8 * u), 0, 180 * 16);  // its shackle, open
    return pixmap;
}

}  // namespace

MainWindow::MainWindow(DriveAccess& drives, QWidget* parent) : QDialog(parent), driveAccess_(drives) {
    setObjectName("132");
    setWindowTitle("Emergency UnLock Disk");
    ui_ = std::make_unique<QtBuildUi>(this);
    // The shell keeps company with the dialog's QtBuildUi, so that is made first; members are
    // destroyed in reverse order, the shell before it.
    shell_ = std::make_unique<Shell>(*ui_, drives, makeGeneratedSpecialItems());
    // Set only now because the callback asks the shell, which the line above creates.
    ui_->setExternalCancel([this] { return shell_->closeCancelPending(); });

    setWindowIcon(QIcon(unlockDiskPicture(32)));
    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(unlockDiskPicture(48));
    ui::setControlId(picture, 159);
    layout->addWidget(picture);
    drives_ = new QListWidget(this);
    ui::setControlId(drives_, 101);
    layout->addWidget(drives_);
    emergency_ = new QCheckBox("&Include Emergency Programs", this);
    emergency_->setTristate(true);
    ui::setControlId(emergency_, 180);
    layout->addWidget(emergency_);
    status_ = new QLabel(this);
    ui::setControlId(status_, 163);
    layout->addWidget(status_);
    auto* row = new QHBoxLayout;
    save_ = button(this, "&Save", 1);
    options_ = button(this, "&Options...", 118);
    help_ = button(this, "&Help", 9);
    close_ = button(this, "Close", 2);
    for (QPushButton* b : {save_, options_, help_, close_}) row->addWidget(b);
    layout->addLayout(row);
    save_->setDefault(true);

    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(options_, &QPushButton::clicked, this, [this] { openOptions(); });
    connect(close_, &QPushButton::clicked, this, [this] { close(); });
    connect(help_, &QPushButton::clicked, this, [this] {
        ui::showHelp({"tobrinel", ui::HelpKind::Topic, kMainWindowTopic, 0});
    });
    // clicked comes from the user only, so setCheckState() in refresh() does not toggle again. The
    // box has already stepped itself by then, and refresh() replaces that step with the shell's
    // state.
    connect(emergency_, &QCheckBox::clicked, this, [this] {
        shell_->toggleEmergency();
        refresh();
    });
    connect(drives_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when no line is current; item(-1) would be null.
        if (row < 0) return;
        QString text = drives_->item(row)->data(Qt::UserRole).toString();
        if (!text.isEmpty()) shell_->selectDrive(text.at(0).toLatin1());
        refresh();
    });
    // Runs after the controls have their ids, since they are looked up by id; a help entry without
    // a control here is skipped.
    for (const auto& pair : kMainWindowHelp)
        if (QWidget* w = ui::findControl(this, pair.controlId))
            w->setWhatsThis(QString::fromStdString(whatsThisText(pair.controlId)));

    // Linux has no system menu: its commands live in the window's context menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* about = new QAction(QString::fromStdString(loadString(kStrAbout)), this);
    about->setObjectName("1096");
    connect(about, &QAction::triggered, this, [this] {
        QMessageBox::about(this, QString::fromStdString(loadString(kStrAbout)),
                           "Emergency UnLock Disk\nTOBRINEL\nOstrival");
    });
    auto* whatsThis =
        new QAction(QString::fromStdString(loadString(kStrWhatsThis)).section('\t', 0, 0), this);
    whatsThis->setObjectName("1148");
    whatsThis->setShortcut(QKeySequence(Qt::Key_F1));
    connect(whatsThis, &QAction::triggered, this, [] { QWhatsThis::enterWhatsThisMode(); });
    auto* helpnook = new QAction("Helpnook", this);
    helpnook->setObjectName("199");
    connect(helpnook, &QAction::triggered, this, [] {
        ui::showHelp({"tobrinel", ui::HelpKind::Contents, 0, 0});
    });
    addActions({about, whatsThis, helpnook});
    fillDrives();
}

MainWindow::~MainWindow() {
    // Done in the body, while the QtBuildUi and the child widgets still exist.
    shell_->shutdown();
}

void MainWindow::fillDrives() {
    for (const q32::DriveEntry& entry : q32::readDriveTable()) {
        if (entry.type != q32::kDriveTypeFloppy && entry.type != q32::kDriveTypeFixed) continue;
        QString name = QString("%1:").arg(entry.letter);
        if (entry.type == q32::kDriveTypeFixed) name += "  " + QString::fromStdString(entry.folder);
        auto* item = new QListWidgetItem(name, drives_);
        // The letter is kept apart from the shown name, so the selection handler and start() need
        // not take it out of the text.
        item->setData(Qt::UserRole, QString(entry.letter));
    }
}

Shell::Start MainWindow::start(const std::vector<std::string>& args, BuilderLogon& logon,
                               const std::string& scriptPath) {
    Shell::Start result = shell_->start(args, logon, scriptPath);
    // With any other result the widgets stay as they were built, and the caller gets the result to
    // act on.
    if (result != Shell::Start::ShowWindow) return result;
    if (shell_->startOptions().install) {
        emergency_->hide();
        // Changing a window flag hides a visible window in Qt, so this belongs before show().
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    // Marking the shell's drive in the list must not come back to the shell as a user's choice
    // through selectDrive().
    const QSignalBlocker block(drives_);
    for (int i = 0; i < drives_->count(); ++i)
        if (drives_->item(i)->data(Qt::UserRole).toString() == QString(shell_->selectedDrive()))
            drives_->setCurrentRow(i);
    refresh();
    return result;
}

void MainWindow::refresh() {
    emergency_->setCheckState(qtState(shell_->checkState()));
    status_->setText(QString::fromStdString(shell_->statusText()));
}

void MainWindow::setCommandsEnabled(bool on) {
    // Close is left out, so the window can still be asked to close while shell_->save() runs.
    for (QWidget* w : std::initializer_list<QWidget*>{save_, options_, help_, drives_, emergency_})
        w->setEnabled(on);
}

void MainWindow::save() {
    setCommandsEnabled(false);
    BuildResult result = shell_->save();
    setCommandsEnabled(true);
    refresh();
    // On failure the window stays open with the refreshed status and no box from here.
    if (result.code != 0) return;
    if (shell_->startOptions().install) {
        close();
        return;
    }
    // A destination that is just a drive root, such as "A:\" with three characters and a colon
    // second, gets text 1140; a longer path gets 1141.
    std::string text = loadString(1139) + "\n\n" +
                       (result.destination.size() == 3 && result.destination[1] == ':' ? loadString(1140)
                                                                                       : loadString(1141));
    win::messageBox(text, loadString(kStrCancelCaption), win::kMbOk | win::kMbIconInformation);
}

void MainWindow::openOptions(bool runModal) {
    // Comes before the sheet is made, whose constructor already reads the items and the formatting
    // from the shell.
    shell_->openOptions();
    sheet_ = makeOptionsSheet(*this);
    // A sheet that is not modal stays reachable through optionsSheet() and is not deleted here;
    // its own done() refreshes this window.
    if (!runModal) {
        sheet_->show();
        return;
    }
    sheet_->runModal();
    delete sheet_;
    sheet_ = nullptr;
    refresh();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!shell_->requestClose()) {
        e->ignore();
        return;
    }
    // For a visible dialog QDialog::closeEvent calls the virtual reject() below, so one close asks
    // requestClose() twice; it has to bear that.
    QDialog::closeEvent(e);
}

// Escape arrives here without a close event, so the shell must be asked here as well.
void MainWindow::reject() {
    if (shell_->requestClose()) QDialog::reject();
}

}  // namespace osv::tobrinel
