#pragma once
// The build's windows in Qt: the replace question 194, Retry/Skip/Go Back,
// the folder picker and progress dialog 174. The build runs on the window's
// thread: every poll lets Qt's events through, so Cancel and the close box
// are seen between steps.
#include <QDialog>
#include <functional>

#include "unlock-disk-builder/build_ui.h"

class QLabel;
class QProgressBar;

namespace osv::tobrinel {

class QtBuildUi : public BuildUi {
  public:
    explicit QtBuildUi(QWidget* window) : window_(window) {}
    ~QtBuildUi() override;

    ReplaceAnswer askReplace(const ReplaceFiles& files) override;
    FolderFullAnswer askFolderFull(const std::string& text) override;
    std::optional<std::string> pickFolder(const std::string& start) override;
    void progressOpen(bool minimised) override;
    void progressClose() override;
    void progressTitle(const std::string& title) override;
    void progressStatus(int line, const std::string& text) override;
    void progressRange(std::uint32_t maximum) override;
    void progressSet(std::uint32_t position) override;
    void progressStep(std::uint32_t delta) override;
    bool pollCancel() override;

    // A cancel asked for outside the progress dialog (the window's close box).
    void setExternalCancel(std::function<bool()> check) { externalCancel_ = std::move(check); }
    QDialog* progressDialog() const { return progress_; }
    // Progress Cancel: asks 1028; Yes sets the flag.
    void askCancel();

  private:
    QWidget* window_;
    QDialog* progress_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* lines_[2] = {nullptr, nullptr};
    bool cancel_ = false;
    std::function<bool()> externalCancel_;
};

}  // namespace osv::tobrinel
