#pragma once
// Dialog 132 "Emergency UnLock Disk": the drive list 101, Save 1, Options
// 118, Help 9, Close 2, "Include Emergency Programs" 180 and the status line
// 163. Widgets carry their control ids as object names, so tests find them.
#include <QDialog>
#include <memory>

#include "platform/ui/property_sheet.h"
#include "unlock-disk-builder/program/qt_build_ui.h"
#include "unlock-disk-builder/shell/shell.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace osv::tobrinel {

class MainWindow : public QDialog {
  public:
    MainWindow(DriveAccess& drives, QWidget* parent = nullptr);
    ~MainWindow() override;

    Shell& shell() { return *shell_; }
    QtBuildUi& buildUi() { return *ui_; }

    // Start-up after the single-copy claim; see Shell::start.
    Shell::Start start(const std::vector<std::string>& args, BuilderLogon& logon,
                       const std::string& scriptPath = {});

    // The commands, as the buttons run them.
    void save();
    void openOptions(bool runModal = true);
    void refresh();

    QListWidget* driveList() const { return drives_; }
    QCheckBox* emergencyBox() const { return emergency_; }
    QLabel* status() const { return status_; }
    ui::PropertySheet* optionsSheet() const { return sheet_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

  private:
    void setCommandsEnabled(bool on);
    void fillDrives();

    DriveAccess& driveAccess_;
    std::unique_ptr<QtBuildUi> ui_;
    std::unique_ptr<Shell> shell_;
    QListWidget* drives_;
    QCheckBox* emergency_;
    QLabel* status_;
    QPushButton* save_;
    QPushButton* options_;
    QPushButton* help_;
    QPushButton* close_;
    ui::PropertySheet* sheet_ = nullptr;
};

}  // namespace osv::tobrinel
